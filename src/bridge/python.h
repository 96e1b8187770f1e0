// The embedded CPython interpreter: found and started at most once per
// process, never finalised. Nothing here starts Python until a program
// actually needs it, so programs without Python imports never pay for it.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/handle.h"

namespace kelvo {

// "major.minor" of the linked CPython, read at run time without starting
// the interpreter.
std::string embedded_python();

// The "major.minor" part of a CPython version string such as
// "3.10.12+ (heads/3.10:...) [GCC ...]".
std::string python_version_of(std::string_view version);

namespace py {

// Starts the interpreter once. The first call decides: with a virtual
// environment, its packages (and no packages of the base installation) are
// importable. `home` is the Python installation to start from, used unless
// the user set PYTHONHOME; without one, the installation of the linked
// libpython when it holds the standard library, else CPython's default.
// The home reaches CPython through its configuration, so the environment
// child processes inherit keeps the user's own PYTHONHOME (or none), and
// sys.executable is that installation's interpreter (or the environment's,
// with one), so Python code that starts "itself" starts that Python.
// The bridge never searches for an installation itself: callers that may
// run programs to find one (the project code) decide and say. Every later
// call, with or without arguments, does nothing.
void init(const std::optional<std::filesystem::path>& venv = std::nullopt,
          const std::optional<std::string>& home = std::nullopt);

// Whether the interpreter was started (or is being started).
bool started();

// The installation the linked libpython belongs to, when it holds the
// standard library of `version`; found without running anything.
std::optional<std::string> linked_python_home(std::string_view version);

// Whether a top-level module name belongs to Python's standard library.
// Starts the interpreter without an environment when nothing started it.
bool is_stdlib(std::string_view name);

// The module with that full dotted name ("os.path" yields os.path). Starts
// the interpreter without an environment when nothing started it.
std::variant<PyHandleRef, PyError> import_module(std::string_view name);

// What `import py "a.b"` binds: the full dotted name is imported (so a.b
// is loaded), then its first component, which is returned with its name.
struct PyBinding {
  std::string name;
  PyHandleRef module;
};
std::variant<PyBinding, PyError> import_binding(std::string_view name);

// Drops the handles released on threads that did not hold the lock, so
// their finalisers (closing files, flushing buffers) run now. For the end
// of a run; does nothing when Python never started.
void collect_released();

// Makes this thread keep the interpreter lock across consecutive bridge
// operations (see GilGuard); for the thread that runs a program.
void keep_python_lock_on_this_thread();

// Ctrl-C for Python code the program calls (the interactive session at a
// terminal): `route_ctrl_c` makes Python raise KeyboardInterrupt when
// `interrupt_from_signal` is called, without taking SIGINT from the
// program. It works from the thread that started Python and returns
// whether it did. `interrupt_from_signal` may be called in a signal
// handler; `drop_interrupt` discards a request that no Python code met.
bool route_ctrl_c();
void interrupt_from_signal();
void drop_interrupt();

// A handle to None, the zero value of py.
PyHandleRef none();

// str() of the object; "<py>" when str() raises.
std::string display(const PyHandle& h);

// Start-up pieces, exposed for tests.

// The site-packages folders of a virtual environment, as the paths Python
// should search.
std::vector<std::string> venv_site_packages(const std::filesystem::path& venv);

// `text` as a double-quoted Python string literal.
std::string python_literal(std::string_view text);

}  // namespace py
}  // namespace kelvo
