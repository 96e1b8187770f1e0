#include "bridge/python.h"

#include <dlfcn.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/oserror.h"
#include "base/text.h"
#include "base/utf8.h"
#include "bridge/convert.h"
#include "bridge/pyref.h"
#include "bridge/quiet_stdout.h"
#include "runtime/render.h"

namespace kelvo {

namespace fs = std::filesystem;

std::string python_version_of(std::string_view v) {
  size_t start = v.find_first_not_of(" \t\n");
  if (start == std::string_view::npos) return "";
  v.remove_prefix(start);
  std::string_view word = v.substr(0, v.find_first_of(" \t\n"));
  size_t dot1 = word.find('.');
  if (dot1 == std::string_view::npos) return std::string(word);
  size_t dot2 = word.find('.', dot1 + 1);
  return std::string(word.substr(0, dot2));
}

std::string embedded_python() { return python_version_of(Py_GetVersion()); }

namespace py {

namespace {

void set_default_env(const char* name, const char* value) {
  const char* old = std::getenv(name);
  if (old == nullptr) ::setenv(name, value, 1);
}

// Makes the environment's packages the only installed ones Python sees:
// the base installation's site-packages entries leave sys.path.
void keep_only_venv_packages(const std::string& venv) {
  std::string source =
      "import sys\nsys.path[:] = [p for p in sys.path if 'site-packages' not in p or "
      "p.startswith(" +
      python_literal(venv) + ")]";
  if (source.find('\0') != std::string::npos) return;
  PyObject* main = PyImport_AddModule("__main__");
  if (main == nullptr) {
    PyErr_Clear();
    return;
  }
  PyObject* globals = PyModule_GetDict(main);
  PyRef done = PyRef::steal(PyRun_String(source.c_str(), Py_file_input, globals, globals));
  if (!done) PyErr_Clear();
}

// Tools that start `sys.executable` (venv, multiprocessing, pip) must get
// the environment's interpreter, not the embedding program.
void set_executable(const fs::path& venv) {
  fs::path exe = venv / "bin" / "python";
  if (!metadata_ok(exe.string())) return;
  PyRef path = PyRef::steal(PyUnicode_DecodeFSDefault(exe.c_str()));
  if (!path || PySys_SetObject("executable", path.get()) != 0 ||
      PySys_SetObject("_base_executable", path.get()) != 0)
    PyErr_Clear();
}

// The environment's packages go on Python's search path before it starts.
// This and enter_venv are out of line: a script outside a project has no
// environment, and start's own code then stays small.
[[gnu::noinline]] void add_venv_packages(const fs::path& venv) {
  std::string joined;
  for (const auto& p : venv_site_packages(venv)) joined += (joined.empty() ? "" : ":") + p;
  if (joined.empty()) return;
  const char* old = std::getenv("PYTHONPATH");
  if (old != nullptr && *old != '\0') joined += std::string(":") + old;
  ::setenv("PYTHONPATH", joined.c_str(), 1);
}

[[gnu::noinline]] void enter_venv(const fs::path& venv) {
  GilGuard gil;
  keep_only_venv_packages(utf8::sanitize(venv.string()));
  set_executable(venv);
}

std::atomic<bool> g_started{false};

void set_config_text(PyConfig& config, wchar_t** field, const std::string& text) {
  PyStatus status = PyConfig_SetBytesString(&config, field, text.c_str());
  if (PyStatus_Exception(status)) Py_ExitStatusException(status);
}

// The interpreter of the installation at `home`, which children started
// through sys.executable (subprocess, multiprocessing) should run: the
// embedding program itself is no Python.
std::optional<std::string> home_executable(const std::string& home) {
  for (std::string name : {"python" + embedded_python(), std::string("python3")}) {
    fs::path exe = fs::path(home) / "bin" / name;
    if (metadata_ok(exe.string())) return exe.string();
  }
  return std::nullopt;
}

// The home goes to CPython through its configuration, never through the
// process environment: a child process that starts another Python (through
// subprocess, or a tool that runs one) must find that Python's own home.
// A PYTHONHOME the user set is read by CPython itself and passed on as is.
void start_cpython(const std::optional<std::string>& home) {
  // The locale and the C streams belong to the program: no coercion of a
  // C locale (which would set LC_CTYPE for every child too), and C stdio
  // keeps its buffering.
  PyPreConfig pre;
  PyPreConfig_InitPythonConfig(&pre);
  pre.coerce_c_locale = 0;
  pre.coerce_c_locale_warn = 0;
  PyStatus status = Py_PreInitialize(&pre);
  if (PyStatus_Exception(status)) Py_ExitStatusException(status);
  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  config.configure_c_stdio = 0;
  // Without CPython's signal handlers Ctrl-C stays with the program.
  config.install_signal_handlers = 0;
  // Python's prints must interleave with the program's own output, which
  // is written through as it happens.
  config.buffered_stdio = 0;
  config.parse_argv = 0;
  const char* user_home = std::getenv("PYTHONHOME");
  std::optional<std::string> used = user_home != nullptr ? std::optional<std::string>(user_home)
                                    : home               ? home
                                                         : linked_python_home(embedded_python());
  if (used && user_home == nullptr) set_config_text(config, &config.home, *used);
  if (used && !used->empty()) {
    if (auto exe = home_executable(*used)) {
      set_config_text(config, &config.executable, *exe);
      set_config_text(config, &config.base_executable, *exe);
    }
  }
  status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(status)) Py_ExitStatusException(status);
}

void start(const std::optional<fs::path>& venv, const std::optional<std::string>& home) {
  g_started = true;
  set_default_env("PYTHONUTF8", "1");
  set_default_env("PYTHONIOENCODING", "utf-8");
  if (venv) add_venv_packages(*venv);
  if (!Py_IsInitialized()) {
    start_cpython(home);
    quiet_stdout();
    PyEval_SaveThread();
  }
  set_py_render_hook(&display);
  if (venv) enter_venv(*venv);
}

}  // namespace

void init(const std::optional<fs::path>& venv, const std::optional<std::string>& home) {
  static std::once_flag once;
  std::call_once(once, [&] { start(venv, home); });
}

bool started() { return g_started; }

std::optional<std::string> linked_python_home(std::string_view version) {
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(&Py_GetVersion), &info) == 0 || info.dli_fname == nullptr)
    return std::nullopt;
  std::error_code ec;
  fs::path lib = fs::canonical(info.dli_fname, ec);
  if (ec) return std::nullopt;
  // libpython sits in PREFIX/lib, or one level deeper on multi-arch
  // systems; the standard library is PREFIX/lib/pythonX.Y.
  const std::string stdlib = "lib/python" + std::string(version);
  fs::path dir = lib.parent_path();
  for (int up = 0; up < 3 && dir.has_parent_path() && dir != dir.root_path(); ++up) {
    dir = dir.parent_path();
    fs::path candidate = dir / stdlib;
    if (fs::is_regular_file(candidate / "os.py", ec) &&
        fs::is_directory(candidate / "lib-dynload", ec))
      return utf8::sanitize(dir.string());
  }
  return std::nullopt;
}

std::vector<std::string> venv_site_packages(const fs::path& venv) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(venv / "lib", ec), end; !ec && it != end; it.increment(ec)) {
    fs::path site = it->path() / "site-packages";
    std::error_code dir_ec;
    if (fs::is_directory(site, dir_ec)) found.push_back(utf8::sanitize(site.string()));
  }
  return found;
}

std::string python_literal(std::string_view text) {
  return quote(text, CodePointEscape::FixedWidth);
}

bool is_stdlib(std::string_view name) {
  init();
  GilGuard gil;
  PyRef names = PyRef::borrow(PySys_GetObject("stdlib_module_names"));
  PyRef key =
      PyRef::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
  int found = names && key ? PySequence_Contains(names.get(), key.get()) : -1;
  if (found < 0) PyErr_Clear();
  return found == 1;
}

std::variant<PyHandleRef, PyError> import_module(std::string_view name) {
  init();
  GilGuard gil;
  PyRef key =
      PyRef::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
  PyRef module = key ? PyRef::steal(PyImport_Import(key.get())) : PyRef();
  if (!module) return fetch_error();
  return share(std::move(module));
}

std::variant<PyBinding, PyError> import_binding(std::string_view name) {
  auto full = import_module(name);
  if (auto* e = std::get_if<PyError>(&full)) return std::move(*e);
  std::string root(name.substr(0, name.find('.')));
  auto top = import_module(root);
  if (auto* e = std::get_if<PyError>(&top)) return std::move(*e);
  return PyBinding{std::move(root), std::move(std::get<PyHandleRef>(top))};
}

void collect_released() {
  if (!Py_IsInitialized()) return;
  GilGuard gil;  // collects on entry
}

namespace {
// Set once Python raises KeyboardInterrupt for the program's Ctrl-C hook.
constinit std::atomic<bool> g_ctrl_c_routed{false};
}  // namespace

bool route_ctrl_c() {
  if (!Py_IsInitialized()) return false;
  GilGuard gil;
  // signal.signal also puts Python's own C handler in place; the program's
  // goes back at once, and Python keeps only its handler's table entry.
  struct sigaction ours {};
  ::sigaction(SIGINT, nullptr, &ours);
  PyRef module = PyRef::steal(PyImport_ImportModule("signal"));
  PyRef handler =
      module ? PyRef::steal(PyObject_GetAttrString(module.get(), "default_int_handler")) : PyRef();
  PyRef set =
      handler
          ? PyRef::steal(PyObject_CallMethod(module.get(), "signal", "iO", SIGINT, handler.get()))
          : PyRef();
  ::sigaction(SIGINT, &ours, nullptr);
  if (!set) {
    PyErr_Clear();  // not Python's main thread: its calls run on uninterrupted
    return false;
  }
  g_ctrl_c_routed.store(true);
  return true;
}

void interrupt_from_signal() {
  if (g_ctrl_c_routed.load(std::memory_order_relaxed)) PyErr_SetInterrupt();
}

void drop_interrupt() {
  if (!g_ctrl_c_routed.load(std::memory_order_relaxed)) return;
  GilGuard gil;
  if (PyErr_CheckSignals() != 0) PyErr_Clear();
}

PyHandleRef none() {
  init();
  GilGuard gil;
  return share(PyRef::borrow(Py_None));
}

std::string display(const PyHandle& h) {
  GilGuard gil;
  return str_or_placeholder(h.get());
}

}  // namespace py

PyObject* kelvo_error_type() {
  // Guarded by the interpreter lock; made once and kept for the process.
  static PyObject* type = nullptr;
  if (type == nullptr) {
    PyObject* made = PyErr_NewException("kelvo.Error", PyExc_Exception, nullptr);
    if (type == nullptr) {
      type = made;
    } else {
      Py_XDECREF(made);
    }
  }
  return type;
}

PyRef kelvo_error(std::string_view message) {
  PyObject* type = kelvo_error_type();
  if (type == nullptr) return {};
  PyRef text = PyRef::steal(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (!text) return {};
  return PyRef::steal(PyObject_CallOneArg(type, text.get()));
}

}  // namespace kelvo
