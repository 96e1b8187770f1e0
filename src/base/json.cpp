/*
 * Escapes text into JSON string literals and assembles an object as text that grows member by
 * member. Each appending method writes its key first and returns the object, so calls can be
 * chained; the closing brace is not stored in the body.
 */
#include "base/json.h"

#include <cstdio>

#include "base/utf8.h"

namespace kelvo {

std::string json_string(std::string_view s) {
  const std::string valid = utf8::sanitize(s);
  std::string out = "\"";
  for (const char c : valid) {
    // Where char is signed, bytes from 0x80 up would compare below 0x20 and be escaped by mistake.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < 0x20 || u == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void JsonObject::key(std::string_view k) {
  // The body starts as "{", so a length above 1 means a member precedes this one.
  if (body_.size() > 1) body_ += ',';
  body_ += json_string(k);
  body_ += ':';
}

JsonObject& JsonObject::str(std::string_view k, std::string_view value) {
  key(k);
  body_ += json_string(value);
  return *this;
}

JsonObject& JsonObject::num(std::string_view k, int64_t value) {
  key(k);
  body_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::real(std::string_view k, double value) {
  key(k);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", value);
  body_ += buf;
  return *this;
}

JsonObject& JsonObject::null(std::string_view k) {
  key(k);
  body_ += "null";
  return *this;
}

JsonObject& JsonObject::raw(std::string_view k, std::string_view json) {
  key(k);
  body_ += json;
  return *this;
}

}  // namespace kelvo
