/*
 * Feeds short sources to the lexer and compares a compact text form of the result, so that a case
 * is just a pair of strings. lex_ok calls lex and returns either "ERROR " with the diagnostic or
 * the tokens joined by render, with positions when asked. The tables go through tokens, positions
 * and errors; the last test calls lex_trivia, which also returns comments and blank lines.
 */
#include "syntax/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo {
namespace {

// Tokens written compactly: "Ident(x)", "Int(3)", "Newline", "(".
std::string render(const Tokens& toks, bool spans) {
  std::string out;
  for (const auto& t : toks) {
    if (!out.empty()) out += ' ';
    switch (t.tok.kind) {
      case Token::Ident: out += "id:" + t.tok.text; break;
      case Token::Int: out += "int:" + std::to_string(t.tok.int_value); break;
      case Token::Float: {
        char buf[64];
        // %g keeps six significant digits, so a float case checks the rough value only:
        // 1.7976931348623157 comes out as 1.79769.
        std::snprintf(buf, sizeof buf, "float:%g", t.tok.float_value);
        out += buf;
        break;
      }
      case Token::Str: out += "str:" + t.tok.text; break;
      case Token::Newline: out += "NL"; break;
      default: out += std::string(spelling(t.tok.kind));
    }
    if (spans) out += "@" + to_string(t.span);
  }
  return out;
}

std::string lex_ok(const std::string& src, bool spans = false) {
  auto r = lex(src);
  if (auto* d = std::get_if<Diag>(&r)) return "ERROR " + to_string(*d);
  return render(std::get<Tokens>(r), spans);
}

struct Case {
  const char* src;
  const char* want;
};

TEST(Lexer, Tokens) {
  // A fraction needs a digit after the dot, so "3.x" is an int, a dot and a name. Signs and
  // exponents stay outside the number: "0.5e3" is 0.5 and then the name e3.
  const Case cases[] = {
      {"", ""},
      {"// only a comment\n\n   \n", ""},
      {"\n\na", "id:a"},
      {"a\n\n\nb", "id:a NL id:b"},
      {"a // c\n// d\nb", "id:a NL id:b"},
      {"fn struct import py return if else for range break continue check with none true false",
       "fn struct import py return if else for range break continue check with none true false"},
      {"map int str error len print Fn fnx _x1", "id:map id:int id:str id:error id:len id:print id:Fn id:fnx id:_x1"},
      {"( ) { } [ ] , . : := = == != < <= > >= + - * / % @ && || ! ?",
       "( ) { } [ ] , . : := = == != < <= > >= + - * / % @ && || ! ?"},
      {"< =", "< ="},
      {"9223372036854775807", "int:9223372036854775807"},
      {"3.14", "float:3.14"},
      {"3.x", "int:3 . id:x"},
      {"3.", "int:3 ."},
      {"12abc", "int:12 id:abc"},
      {"-5", "- int:5"},
      {"0.5e3", "float:0.5 id:e3"},
      {"\"a\\\"b\\\\c\\nd\\te\"", "str:a\"b\\c\nd\te"},
      {"\"héllo ✓\"", "str:héllo ✓"},
      {"#!/usr/bin/env fenk\nx", "id:x"},
      {"#!/usr/bin/env fenk", ""},
      {"a\r\nb", "id:a NL id:b"},
  };
  for (const auto& c : cases) EXPECT_EQ(lex_ok(c.src), c.want) << "source: " << c.src;
}

TEST(Lexer, Positions) {
  // Columns count characters, not bytes: the quoted ééé takes columns 1 to 5, the space 6, and x
  // is at 7, though it is the tenth byte.
  const Case cases[] = {
      {"x := 1\n  y", "id:x@1:1 :=@1:3 int:1@1:6 NL@1:7 id:y@2:3"},
      {"\tx", "id:x@1:2"},
      {"\"ééé\" x", "str:ééé@1:1 id:x@1:7"},
      {"#!fenk\nx", "id:x@2:1"},
      {"// é\nx", "id:x@2:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(lex_ok(c.src, true), c.want) << "source: " << c.src;
}

TEST(Lexer, Errors) {
  // An unterminated string is reported at its opening quote, a bad escape just past the character
  // after the backslash. In the third case the backslash is column 3, r is 4, and the error says
  // 5; a newline there moves it to 2:1.
  const Case cases[] = {
      {"x := \"abc", "ERROR 1:6: unterminated string"},
      {"x := \"ab\nc\"", "ERROR 1:6: unterminated string"},
      {"\"a\\rb\"", "ERROR 1:5: bad escape"},
      {"\"é\\é\"", "ERROR 1:5: bad escape"},
      {"\"a\\", "ERROR 1:4: bad escape"},
      {"\"a\\\nb\"", "ERROR 2:1: bad escape"},
      {"  9223372036854775808", "ERROR 1:3: int too large"},
      {"a & b", "ERROR 1:3: expected &&"},
      {"a | b", "ERROR 1:3: expected ||"},
      {"é", "ERROR 1:1: unexpected character 'é'"},
      {"x $", "ERROR 1:3: unexpected character '$'"},
      {"\"ü\" #", "ERROR 1:5: unexpected character '#'"},
      {"x \x01", "ERROR 1:3: unexpected character '\\u{1}'"},
      {"x \u00a0", "ERROR 1:3: unexpected character '\\u{a0}'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lex_ok(c.src), c.want) << "source: " << c.src;
  }
  // A float too large for a double is rejected at its first digit instead of
  // becoming infinity.
  EXPECT_EQ(lex_ok("x " + std::string(400, '9') + ".5"), "ERROR 1:3: bad float");
  EXPECT_EQ(lex_ok("1.7976931348623157"), "float:1.79769");
  // One too small rounds to zero, or to the nearest subnormal.
  EXPECT_EQ(lex_ok("0." + std::string(400, '0') + "1"), "float:0");
  // This is 5e-324, which rounds to the smallest positive double.
  EXPECT_EQ(lex_ok("0." + std::string(323, '0') + "5"), "float:4.94066e-324");
}

TEST(Lexer, Trivia) {
  auto r = lex_trivia("#!fenk\nx := 1 // trailing\n\n   \n// own\ny\n");
  ASSERT_TRUE(std::holds_alternative<LexResult>(r));
  const auto& lr = std::get<LexResult>(r);
  EXPECT_EQ(render(lr.tokens, false), "id:x := int:1 NL id:y NL");
  ASSERT_EQ(lr.trivia.comments.size(), 2u);
  EXPECT_EQ(lr.trivia.comments[0].text, " trailing");
  EXPECT_EQ(lr.trivia.comments[0].line, 2u);
  EXPECT_FALSE(lr.trivia.comments[0].own_line);
  EXPECT_EQ(lr.trivia.comments[1].text, " own");
  EXPECT_EQ(lr.trivia.comments[1].line, 5u);
  EXPECT_TRUE(lr.trivia.comments[1].own_line);
  EXPECT_EQ(lr.trivia.blank_lines, (std::vector<uint32_t>{1, 3, 4}));
}

}  // namespace
}  // namespace kelvo
