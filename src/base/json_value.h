// Reading JSON: a parsed value tree for the messages editors send. Nesting
// is bounded, so hostile input cannot exhaust the stack.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo {

// An object member. A struct of its own rather than std::pair: a pair needs
// its element types complete, and a member holds a JsonValue, which is not
// complete yet inside its own definition.
struct JsonMember;

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;

  // The member `key` of an object; null when this is no object or it has no
  // such member.
  const JsonValue* get(std::string_view key) const;
  // The string, or `fallback` when this is no string.
  std::string str(std::string_view fallback = "") const;
  // The number as an integer, or `fallback` when this is no number.
  long long integer(long long fallback = 0) const;
};

struct JsonMember {
  std::string first;
  JsonValue second;
};

// The value, or nothing when `text` is not one JSON value.
std::optional<JsonValue> parse_json(std::string_view text);

// The value written back as JSON text.
std::string to_json(const JsonValue& v);

}  // namespace kelvo
