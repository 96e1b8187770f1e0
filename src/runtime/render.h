// The standard rendering of values.
#pragma once
#include <string>

#include "runtime/value.h"

namespace kelvo {

// The text print, %v and str() show.
std::string render_depth(const Value& v, int depth);
inline std::string render(const Value& v) { return render_depth(v, 0); }
void render_into(std::string& out, const Value& v, int depth);

// Shortest text that reads back as the same double, positional notation.
std::string render_float(double d);

// Python objects render through the bridge; it installs this hook.
using PyRenderHook = std::string (*)(const Value& py);
void set_py_render_hook(PyRenderHook hook);

}  // namespace kelvo
