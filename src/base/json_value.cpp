/*
 * Parses JSON text into a tree of values by recursive descent, and writes such a tree back as
 * compact text. One cursor moves through the text and is never set back; each parsing method
 * leaves it just past what it accepted. The first failure is passed up through every level, and
 * parse_json then drops the partly filled tree.
 */
#include "base/json_value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/json.h"
#include "base/utf8.h"

namespace kelvo {

namespace {

// Bounds the recursion, so deeply nested input fails instead of exhausting the stack.
constexpr int kMaxDepth = 256;

// Holds a view, not a copy, so the text must outlive the reader.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  // Only white space may follow the value: "1 2" fails here.
  bool document(JsonValue& v) {
    if (!value(v, 0)) return false;
    space();
    return i_ == s_.size();
  }

 private:
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }

  // Does not look at what follows the word; in "nullx" the x is refused by the caller, which
  // expects a separator or the end.
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool value(JsonValue& v, int depth) {
    if (depth > kMaxDepth) return false;
    space();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{') return object(v, depth);
    if (c == '[') return array(v, depth);
    if (c == '"') {
      v.kind = JsonValue::Kind::String;
      return string(v.string);
    }
    if (literal("null")) return true;
    if (literal("true") || literal("false")) {
      v.kind = JsonValue::Kind::Bool;
      v.boolean = s_[i_ - 2] == 'u';  // "true" ends in "ue", "false" in "se"
      return true;
    }
    return number(v);
  }

  // Takes the longest run of number characters and requires strtod to use all of it, so "1-2"
  // fails. The character set keeps out the "inf", "nan" and hexadecimal forms strtod would accept.
  bool number(JsonValue& v) {
    const size_t start = i_;
    while (i_ < s_.size() &&
           std::string_view("+-0123456789.eE").find(s_[i_]) != std::string_view::npos)
      ++i_;
    if (i_ == start) return false;
    const std::string text(s_.substr(start, i_ - start));
    char* end = nullptr;
    v.number = std::strtod(text.c_str(), &end);
    v.kind = JsonValue::Kind::Number;
    // An overflowing number such as 1e999 becomes infinity and is refused.
    return end == text.c_str() + text.size() && std::isfinite(v.number);
  }

  bool hex4(uint32_t& out) {
    if (i_ + 4 > s_.size()) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[i_++];
      out <<= 4;
      if (h >= '0' && h <= '9')
        out |= h - '0';
      else if (h >= 'a' && h <= 'f')
        out |= h - 'a' + 10;
      else if (h >= 'A' && h <= 'F')
        out |= h - 'A' + 10;
      else
        return false;
    }
    return true;
  }

  bool escape(std::string& out) {
    if (i_ >= s_.size()) return false;
    const char e = s_[i_++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out += e;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(i_, 2) == "\\u") {
      i_ += 2;
      uint32_t low = 0;
      if (!hex4(low)) return false;
      cp =
          low >= 0xDC00 && low < 0xE000 ? 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00) : 0xFFFD;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      // A lone surrogate is no character and has no valid UTF-8 form.
      cp = 0xFFFD;
    }
    utf8::append(out, static_cast<char32_t>(cp));
    return true;
  }

  // The cursor must be on the opening quote, which callers have checked. Running out of text
  // before the closing quote is a failure.
  bool string(std::string& out) {
    ++i_;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (!escape(out)) return false;
      } else {
        out += c;
      }
    }
    return false;
  }

  bool array(JsonValue& v, int depth) {
    v.kind = JsonValue::Kind::Array;
    ++i_;
    space();
    if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
    while (true) {
      // A value must follow each comma, so "[1,]" fails: the bracket starts no value.
      if (!value(v.items.emplace_back(), depth + 1)) return false;
      space();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == ']') return ++i_, true;
      if (s_[i_++] != ',') return false;
    }
  }

  bool object(JsonValue& v, int depth) {
    v.kind = JsonValue::Kind::Object;
    ++i_;
    space();
    if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
    while (true) {
      space();
      if (i_ >= s_.size() || s_[i_] != '"') return false;
      // Both references stay valid while the member is parsed, since the recursion fills the
      // member's own containers and not this one. Repeated keys are all kept, in order.
      auto& [key, member] = v.members.emplace_back();
      if (!string(key)) return false;
      space();
      if (i_ >= s_.size() || s_[i_++] != ':') return false;
      if (!value(member, depth + 1)) return false;
      space();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == '}') return ++i_, true;
      if (s_[i_++] != ',') return false;
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

// With repeated keys the first one wins. The pointer refers into this value and lasts only as long
// as its members are left in place.
const JsonValue* JsonValue::get(std::string_view key) const {
  if (kind != Kind::Object) return nullptr;
  for (const auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

std::string JsonValue::str(std::string_view fallback) const {
  return kind == Kind::String ? string : std::string(fallback);
}

// Fractions are cut toward zero: 2.9 gives 2. Below 9e15, which is under 2^53, a double holds
// whole numbers exactly and the cast is in range; the negated comparison also sends NaN to the
// fallback.
long long JsonValue::integer(long long fallback) const {
  if (kind != Kind::Number || !(std::fabs(number) < 9e15)) return fallback;
  return static_cast<long long>(number);
}

std::optional<JsonValue> parse_json(std::string_view text) {
  JsonValue v;
  if (!Reader(text).document(v)) return std::nullopt;
  return v;
}

std::string to_json(const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::Null:
      return "null";
    case JsonValue::Kind::Bool:
      return v.boolean ? "true" : "false";
    case JsonValue::Kind::Number: {
      // Whole numbers are written without a fraction or exponent, 3.0 as "3".
      if (v.number == std::floor(v.number) && std::fabs(v.number) < 9e15)
        return std::to_string(static_cast<long long>(v.number));
      char buf[32];
      // Seventeen significant digits are enough to read the same double back.
      std::snprintf(buf, sizeof buf, "%.17g", v.number);
      return buf;
    }
    case JsonValue::Kind::String:
      return json_string(v.string);
    case JsonValue::Kind::Array: {
      std::string out = "[";
      for (const JsonValue& item : v.items) out += (out.size() > 1 ? "," : "") + to_json(item);
      return out + "]";
    }
    case JsonValue::Kind::Object: {
      std::string out = "{";
      for (const auto& [k, m] : v.members)
        out += (out.size() > 1 ? "," : "") + json_string(k) + ":" + to_json(m);
      return out + "}";
    }
  }
  return "null";
}

}  // namespace kelvo
