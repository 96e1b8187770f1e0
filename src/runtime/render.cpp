// The standard rendering of values: the text print, %v and str() show.
#include "runtime/render.h"

#include <charconv>
#include <cmath>
#include <span>

#include "base/symbols.h"
#include "base/utf8.h"
#include "runtime/str_slab.h"

namespace kelvo {

namespace {

PyRenderHook py_render_hook = nullptr;

// The lists and maps being rendered, from the outermost in. One met again
// inside itself is a cycle and shows as "..." right there, the mark of the
// depth limit: unrolled to that limit instead, a list holding itself printed
// 256 levels of the same text, and one that refers back to itself from two
// places grew as 2^256 and never finished.
class Path {
 public:
  // False when `obj` is already being rendered further out.
  bool enter(const void* obj) {
    for (size_t i = 0; i < n_; ++i)
      if (at_[i] == obj) return false;
    at_[n_++] = obj;
    return true;
  }
  void leave() { --n_; }

 private:
  // Each entry is one level deeper than the one before, and rendering
  // stops below the depth limit.
  const void* at_[kMaxDepth + 2];
  size_t n_ = 0;
};

template <class Out>
void render_to(Out& out, const Value& v, int depth, Path& path);

template <class Out>
void render_seq(Out& out, std::span<const Value> items, int depth, Path& path) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    render_to(out, items[i], depth, path);
  }
}

template <class Out>
void append_float(Out& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
    return;
  }
  // The shortest round-trip digits come in scientific form ("d.ddde±x");
  // they are then laid out positionally, padding with zeros.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  // At most 17 significant digits: the shortest form of any double.
  char digit_buf[24];
  size_t count = 0;
  for (char c : sci.substr(0, e))
    if (c != '.') digit_buf[count++] = c;
  const std::string_view digits(digit_buf, count);
  int exp = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  // The value is 0.DIGITS times 10^(exp+1).
  int point = exp + 1;
  const int n = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
}

// Lists, maps and structs, out of line: the scalars most rendering is of
// then run through code of their own size.
template <class Out>
[[gnu::noinline]] void render_container(Out& out, const Value& v, int depth, Path& path) {
  switch (v.tag()) {
    case Value::List:
      if (!path.enter(v.list_obj())) {
        out += "...";
        return;
      }
      out += '[';
      render_seq(out, v.items(), depth + 1, path);
      out += ']';
      path.leave();
      return;
    case Value::Map: {
      if (!path.enter(v.map_obj())) {
        out += "...";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [k, x] : v.map_obj()->map) {
        if (!first) out += ", ";
        first = false;
        render_to(out, k.value(), depth + 1, path);
        out += ": ";
        render_to(out, x, depth + 1, path);
      }
      out += '}';
      path.leave();
      return;
    }
    case Value::Struct: {
      const StructObj* s = v.struct_obj();
      out += sym_text(s->type->name);
      out += '{';
      for (size_t i = 0; i < s->fields.size(); ++i) {
        if (i) out += ", ";
        out += sym_text(s->type->fields[i]);
        out += ": ";
        render_to(out, s->fields[i], depth + 1, path);
      }
      out += '}';
      return;
    }
    default:
      return;
  }
}

template <class Out>
void render_to(Out& out, const Value& v, int depth, Path& path) {
  if (depth > kMaxDepth) {
    out += "...";
    return;
  }
  switch (v.tag()) {
    case Value::Int: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
      out.append(buf, r.ptr);
      return;
    }
    case Value::Float:
      append_float(out, v.as_float());
      return;
    case Value::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case Value::Str:
      out += v.text();
      return;
    case Value::List:
    case Value::Map:
    case Value::Struct:
      render_container(out, v, depth, path);
      return;
    case Value::None:
      out += "none";
      return;
    case Value::Py:
      if (py_render_hook)
        out += std::string_view(py_render_hook(v));
      else
        out += "py";
      return;
    case Value::Error:
      out += "error(";
      out += v.err().msg;
      out += ')';
      return;
    case Value::Func:
      out += "fn";
      return;
    case Value::Module:
      out += "module ";
      out += sym_text(v.as_sym());
      return;
    case Value::Ctx:
      out += "ctx";
      return;
    case Value::Tuple:
      render_seq(out, v.elems(), depth + 1, path);
      return;
    case Value::Unit:
      out += "()";
      return;
  }
}

}  // namespace

void set_py_render_hook(PyRenderHook hook) { py_render_hook = hook; }

std::string render_float(double d) {
  std::string out;
  append_float(out, d);
  return out;
}

void render_into(std::string& out, const Value& v, int depth) {
  Path path;
  render_to(out, v, depth, path);
}
void render_into(TextBuf& out, const Value& v, int depth) {
  Path path;
  render_to(out, v, depth, path);
}

Value render_str(const Value& v) {
  TextBuf out(StrObj::kHeader);
  Path path;
  render_to(out, v, 0, path);
  const std::string_view text = out.view();
  const bool ascii = utf8::is_ascii(text);
  const size_t n = ascii ? text.size() : utf8::count(text);
  // A long text becomes the string in the block it was built in; a short
  // one is copied to a string block of its size.
  if (text.size() > str_slab::kLargestBlock - StrObj::kHeader) {
    const size_t bytes = text.size();
    if (char* block = out.take_block())
      return Value::adopt(Value::Str, StrObj::adopt_block(block, bytes, ascii, n));
  }
  return Value::adopt(Value::Str, StrObj::make(text, ascii, n));
}

std::string render_depth(const Value& v, int depth) {
  std::string out;
  render_into(out, v, depth);
  return out;
}

}  // namespace kelvo
