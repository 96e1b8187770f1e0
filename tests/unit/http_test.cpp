/*
 * Checks the header rules by calling them directly, with no server: which map entries become
 * request headers, which names and values may be sent, and which response values are shown. The
 * tests share no state, and the table loops print the input of a failing row.
 */
#include "stdlib/http.h"

#include <gtest/gtest.h>

#include "runtime/value.h"

namespace kelvo::http {
namespace {

TEST(HttpHeaders, RequestMapKeepsOnlyStringEntriesInOrder) {
  ValueMap m;
  m.insert_or_assign(MapKey::of_str("b"), Value::str("2"));
  m.insert_or_assign(MapKey::of_str("n"), Value::integer(3));
  m.insert_or_assign(MapKey::of_int(1), Value::str("x"));
  m.insert_or_assign(MapKey::of_str("a"), Value::str(""));
  const Headers want{{"b", "2"}, {"a", ""}};
  EXPECT_EQ(request_headers(Value::map(std::move(m))), want);
  // A value that is no map gives no headers, even if its text looks like one.
  EXPECT_TRUE(request_headers(Value::str("a: b")).empty());
}

TEST(HttpHeaders, RequestNamesAndValues) {
  const std::pair<const char*, bool> names[] = {
      {"X-Trace_Id.1", true}, {"!#$%&'*+-.^`|~", true}, {"", false},
      {"Bad Name", false},    {"a:b", false},           {"caf\xc3\xa9", false},
  };
  for (const auto& [name, ok] : names) EXPECT_EQ(valid_header_name(name), ok) << name;
  // Held as std::string because the last value has a NUL inside: taken from a bare pointer it
  // would end at "a".
  const std::pair<std::string, bool> values[] = {
      {"", true},      {"a\tb c", true}, {"caf\xc3\xa9", true},           {"a\nb", false},
      {"a\rb", false}, {"a\x7f", false}, {std::string("a\0b", 3), false},
  };
  for (const auto& [value, ok] : values) EXPECT_EQ(valid_header_value(value), ok) << value;
}

TEST(HttpHeaders, ResponseValuesMustBeVisible) {
  const std::pair<std::string, std::string> cases[] = {
      {"text/html; charset=utf-8", "text/html; charset=utf-8"},
      {"a\tb", "a\tb"},
      {"caf\xe9", ""},
      {"caf\xc3\xa9", ""},
      {"a\x7f", ""},
      {"a\x01", ""},
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(visible_value(raw), shown) << raw;
}

}  // namespace
}  // namespace kelvo::http
