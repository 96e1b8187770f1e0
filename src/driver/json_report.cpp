/*
 * Turns run results, diagnostics and test outcomes into lines of JSON. Each kind of result has its
 * own builder, and they share the helpers that turn a bare file name back into a path by looking
 * it up among the program's files. What can't be determined becomes null or falls back to a
 * plainer value, so an object is still produced.
 */
#include "driver/json_report.h"

#include <cstdio>

#include "base/fileio.h"
#include "base/json.h"
#include "base/stdout.h"
#include "base/text.h"
#include "interp/interp.h"
#include "syntax/extent.h"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

// Relative to the working directory when the file is below it.
std::string shown(const fs::path& path) {
  std::error_code ec;
  const fs::path rel = fs::proximate(path, ec);
  // With the working directory /w, /w/src/a.kel is shown as src/a.kel, while /x/a.kel would become
  // ../x/a.kel and so keeps its full path.
  if (ec || rel.empty() || *rel.begin() == "..") return path.string();
  return rel.string();
}

// A path as the user gave it; one the tool made absolute (a project's
// files) is shown relative to the working directory when below it.
std::string as_given(const fs::path& path) {
  return path.is_absolute() ? shown(path) : path.string();
}

// A name that matches no file, or several, is shown as it was given, since picking one of them
// could point to the wrong file.
void add_file(JsonObject& o, const std::string& name, const std::vector<fs::path>& files) {
  if (name.empty()) {
    o.null("file");
    return;
  }
  const fs::path* source = source_path(name, files);
  o.str("file", source ? shown(*source) : as_given(name));
}

// Needs a diagnostic with a span. When its file can't be identified or read, the end is the start
// itself, which gives an empty range.
Span end_of(const Diag& d, const std::vector<fs::path>& files) {
  const fs::path* source = d.file ? source_path(*d.file, files) : nullptr;
  std::string text;
  if (source == nullptr || read_source_file(source->string(), text)) return *d.span;
  return token_end(text, *d.span);
}

std::string frames_json(const Fault& f, const std::vector<fs::path>& files) {
  std::string out = "[";
  // Walks the trace from its last entry to its first, so the array is in the reverse order of
  // `f.trace`; an empty trace gives [].
  for (size_t i = f.trace.size(); i-- > 0;) {
    JsonObject frame;
    frame.str("function", f.trace[i]);
    // `sites` may be shorter than `trace`; an entry beyond its end gets a default site.
    const FaultSite site = i < f.sites.size() ? f.sites[i] : FaultSite{};
    add_file(frame, site.file, files);
    if (site.line > 0)
      frame.num("line", site.line);
    else
      frame.null("line");
    if (out.size() > 1) out += ',';
    out += frame.text();
  }
  return out + "]";
}

// Without a fault record the message comes from `r.error` and the trace is empty.
std::string fault_json(const RunResult& r) {
  JsonObject o;
  o.str("kind", "fault").str("message", clip_message(r.fault ? r.fault->msg : r.error));
  o.raw("trace", r.fault ? frames_json(*r.fault, r.files) : "[]");
  return o.text() + "\n";
}

// "FILE:LINE" or "line N", as errors are stamped.
void add_origin(JsonObject& o, const std::string& origin, const std::vector<fs::path>& files) {
  o.str("origin", origin);
  const size_t colon = origin.rfind(':');
  const bool bare = origin.starts_with("line ");
  const std::string line = bare                         ? origin.substr(5)
                           : colon == std::string::npos ? std::string()
                                                        : origin.substr(colon + 1);
  add_file(o, bare || colon == std::string::npos ? std::string() : origin.substr(0, colon), files);
  if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
    o.num("line", std::stoll(line));
  else
    o.null("line");
}

std::string returned_json(const ErrVal& e, const std::vector<fs::path>& files) {
  JsonObject o;
  o.str("kind", "returned").str("message", e.msg);
  add_origin(o, e.origin, files);
  std::string causes = "[";
  // The chain of causes is flattened into one array, starting with the direct cause of the
  // returned error.
  for (const ErrVal* c = e.cause.get(); c != nullptr; c = c->cause.get()) {
    JsonObject cause;
    cause.str("message", c->msg);
    add_origin(cause, c->origin, files);
    if (causes.size() > 1) causes += ',';
    causes += cause.text();
  }
  o.raw("causes", causes + "]");
  return o.text() + "\n";
}

}  // namespace

// Compares the last path component only, so a name with a directory in it finds nothing. The
// result points into `files` and is valid only as long as that vector is unchanged.
const fs::path* source_path(const std::string& name, const std::vector<fs::path>& files) {
  const fs::path* found = nullptr;
  for (const fs::path& p : files) {
    if (p.filename().string() != name) continue;
    if (found != nullptr) return nullptr;
    found = &p;
  }
  return found;
}

std::string diag_json(const Diag& d, const std::vector<fs::path>& files) {
  JsonObject o;
  o.str("kind", "error");
  add_file(o, d.file.value_or(""), files);
  if (d.span) {
    // The end takes a second read of the source, because the diagnostic itself records only where
    // it starts.
    const Span end = end_of(d, files);
    o.num("line", d.span->line).num("col", d.span->col);
    o.num("end_line", end.line).num("end_col", end.col);
  } else {
    o.null("line").null("col").null("end_line").null("end_col");
  }
  o.str("message", clip_message(d.message));
  return o.text() + "\n";
}

std::string result_json(const RunResult& r) {
  switch (r.outcome) {
    case RunResult::Outcome::Success:
      return {};
    case RunResult::Outcome::CompileError: {
      std::string out;
      for (const Diag& d : r.diags) out += diag_json(d, r.files);
      return out;
    }
    case RunResult::Outcome::RuntimeError:
      // An error value returned by the program has its own form; other runtime errors are reported
      // as faults.
      return r.returned ? returned_json(*r.returned, r.files) : fault_json(r);
  }
  return {};
}

bool report_json(const RunResult& r) {
  if (!r.output.empty()) write_stdout(r.output);
  const std::string lines = result_json(r);
  // Written by length, so the text needs no terminator; a success has no lines and writes nothing
  // here.
  std::fwrite(lines.data(), 1, lines.size(), stderr);
  std::fflush(stderr);
  return r.failed();
}

std::string test_json(const std::string& file, const TestOutcome& o) {
  // Indexed by the numeric value of the outcome's status, so the order here must follow that enum.
  static constexpr const char* kStatus[] = {"pass", "fail", "skip"};
  JsonObject j;
  j.str("kind", "test").str("file", as_given(file)).str("name", o.name);
  j.str("status", kStatus[static_cast<int>(o.status)]);
  j.str("message", o.message).str("output", o.output);
  j.real("ms", std::chrono::duration<double, std::milli>(o.duration).count());
  return j.text() + "\n";
}

}  // namespace kelvo
