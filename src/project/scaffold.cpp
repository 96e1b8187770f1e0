/*
 * Creates a project directory by carrying out a list of steps, and holds the TOML quoting its
 * manifest needs. new_project refuses a name that is taken, then walks scaffold_steps in order,
 * making directories and handing files to write_file. That order matters, because write_file does
 * not create parent directories. The first error is printed and ends the walk with exit code 1.
 */
#include "project/scaffold.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "bridge/python.h"
#include "base/oserror.h"
#include "project/primer/primer.h"
#include "base/utf8.h"
#include "base/version.h"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMainKel = "fn main() {\n    print(\"hello, kelvo\")\n}\n";

constexpr const char* kClaudeSettings = R"json({
  "hooks": {
    "PostToolUse": [
      {
        "matcher": "Write|Edit",
        "hooks": [
          {
            "type": "command",
            "command": "fenk \"$CLAUDE_PROJECT_DIR/.claude/hooks/kelvo-check.kel\""
          }
        ]
      }
    ]
  }
}
)json";

// Runs after every Write or Edit of the agent with the tool call as JSON on
// standard input; exit status 2 hands its standard error back to the agent.
constexpr const char* kCheckHook =
    R"kel(// PostToolUse hook: typecheck after every .kel edit, feed diagnostics back.
import "file"
import py "sys"
import py "json"
import py "os"
import py "subprocess"

fn main() (error?) {
    raw := check str(sys.stdin.read())
    d := check json.loads(raw)
    ti, tierr := d["tool_input"]
    if tierr != none {
        return none
    }
    pathv, perr := ti["file_path"]
    if perr != none {
        return none
    }
    path := check str(pathv)
    if !path.ends_with(".kel") {
        return none
    }
    // inside a project, check the whole program from its entrypoint; a
    // lone module file has no main and cannot be checked standalone
    workdir := check str(os.path.dirname(os.path.abspath(path)))
    cmd := ["kelvo", "check", path]
    probe := workdir
    for {
        if file.exists(probe + "/kelvo.toml") {
            cmd = ["kelvo", "check"]
            break
        }
        parent := check str(os.path.dirname(probe))
        if parent == probe {
            break
        }
        probe = parent
    }
    // no kelvo on PATH or a wedged check: stay out of the way
    r, rerr := subprocess.run(cmd, cwd: workdir, capture_output: true, text: true, timeout: 30)
    if rerr != none {
        return none
    }
    rc := check int(r.returncode)
    if rc != 0 {
        check sys.stderr.write(check str(r.stdout) + check str(r.stderr))
        check sys.stderr.flush()
        // exit 2 returns stderr to the agent as blocking feedback
        check os._exit(2)
    }
    return none
}
)kel";

// The pins are the versions of this very build, so a fresh project agrees with the checks made
// before a run. The name is quoted, so a quotation mark or backslash in it cannot break the
// manifest.
std::string manifest(std::string_view name) {
  return "[project]\nname = " + toml_basic_string(name) +
         "\npython = " + toml_basic_string(embedded_python()) +
         "\nkelvo = " + toml_basic_string(kVersion) + "\n";
}

// Creates or truncates `path` and writes `text`; the error is the system's.
std::optional<std::string> write_file(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return os_error_text(errno);
  size_t done = 0;
  // write may take fewer bytes than offered, so each round goes on from `done`. A call interrupted
  // by a signal before it wrote anything is repeated.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return os_error_text(err);
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result decides too.
  if (::close(fd) != 0) return os_error_text(errno);
  return std::nullopt;
}

// Returns the exit code, so a caller can report and leave in one statement.
int failed(const std::string& system_error) {
  std::fprintf(stderr, "error: %s\n", system_error.c_str());
  return 1;
}

}  // namespace

// An empty key starts out as not bare and becomes "", the only way TOML can write it. A key such
// as a.b is quoted as well, since a bare dot would make it a path of two keys.
std::string toml_key(std::string_view key) {
  bool bare = !key.empty();
  for (char c : key)
    bare = bare && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
  return bare ? std::string(key) : toml_basic_string(key);
}

std::string toml_basic_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char c : utf8::sanitize(text)) {
    // The test for control characters needs the unsigned value: where char is signed, bytes of
    // 0x80 and above are negative and would pass as less than 0x20. They belong to UTF-8 sequences
    // and are copied as they are.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (u < 0x20 || u == 0x7f) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::vector<ScaffoldStep> scaffold_steps(std::string_view name, bool claude_hook) {
  // src stands first because create_directories makes the project directory along with it;
  // kelvo.toml could not be written before that.
  std::vector<ScaffoldStep> steps = {
      {"src", std::nullopt},
      {"kelvo.toml", manifest(name)},
      {"src/main.kel", kMainKel},
      {".gitignore", ".kelvo/\n"},
      {"AGENTS.md", std::string(agents_primer())},
      {"CLAUDE.md", "@AGENTS.md\n"},
  };
  if (claude_hook) {
    // Making the hooks directory also makes .claude, which settings.json needs.
    steps.push_back({".claude/hooks", std::nullopt});
    steps.push_back({".claude/settings.json", kClaudeSettings});
    steps.push_back({".claude/hooks/kelvo-check.kel", kCheckHook});
  }
  return steps;
}

int new_project(const std::string& name, bool claude_hook) {
  // An empty name is no directory, though joined with the file names it
  // would quietly scaffold into the current one.
  if (name.empty()) return failed(os_error_text(ENOENT));
  struct stat st;
  // lstat does not follow links, so even a symbolic link that points nowhere counts as existing.
  if (::lstat(name.c_str(), &st) == 0) {
    std::fprintf(stderr, "error: %s already exists\n", name.c_str());
    return 1;
  }
  for (const ScaffoldStep& step : scaffold_steps(name, claude_hook)) {
    const fs::path path = fs::path(name) / step.path;
    std::optional<std::string> err;
    // The test is whether a text is there, not whether it is empty: an empty text would still make
    // a file.
    if (step.text) {
      err = write_file(path, *step.text);
    } else {
      std::error_code ec;
      fs::create_directories(path, ec);
      if (ec) err = system_error_text(ec);
    }
    if (err) return failed(*err);
  }
  if (claude_hook) {
    std::printf("created %s/ (kelvo.toml, src/main.kel, AGENTS.md, .claude/)\n", name.c_str());
  } else {
    std::printf("created %s/ (kelvo.toml, src/main.kel, AGENTS.md)\n", name.c_str());
    std::printf("tip: --claude-hook adds a Claude Code hook that typechecks after every edit\n");
  }
  return 0;
}

}  // namespace kelvo
