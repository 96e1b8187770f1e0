// The standard rendering of values.
#pragma once
#include <string>

#include "runtime/text_buf.h"
#include "runtime/value.h"

namespace kelvo {

// The text print, %v and str() show.
std::string render_depth(const Value& v, int depth);
inline std::string render(const Value& v) { return render_depth(v, 0); }
void render_into(std::string& out, const Value& v, int depth);
void render_into(TextBuf& out, const Value& v, int depth);
// The rendering as a string value, as str() gives it: built in place, so a
// large value's text is never copied to become the string.
Value render_str(const Value& v);

// Shortest text that reads back as the same double, positional notation.
std::string render_float(double d);

// Python objects render through the bridge; it installs this hook.
using PyRenderHook = std::string (*)(const Value& py);
void set_py_render_hook(PyRenderHook hook);

}  // namespace kelvo
