// Writing JSON objects one per line, for tools that read the system's
// reports instead of people. Strings are made valid UTF-8 before they are
// escaped, so any byte a program printed can be carried.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo {

// `s` as a JSON string literal, quotes included.
std::string json_string(std::string_view s);

// Builds one object; each call appends a member in order.
class JsonObject {
 public:
  JsonObject& str(std::string_view key, std::string_view value);
  JsonObject& num(std::string_view key, int64_t value);
  JsonObject& real(std::string_view key, double value);
  JsonObject& null(std::string_view key);
  // `json` must already be a JSON value (an array or object built here).
  JsonObject& raw(std::string_view key, std::string_view json);
  // The object's text without a line feed.
  std::string text() const { return body_ + "}"; }

 private:
  void key(std::string_view k);
  std::string body_ = "{";
};

}  // namespace kelvo
