#include "loader.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "lexer.h"
#include "oserror.h"
#include "utf8.h"

namespace kelvo {

namespace fs = std::filesystem;

std::string qualified(std::string_view module, std::string_view name) {
  std::string out(module);
  out += '.';
  out += name;
  return out;
}

std::variant<Program, Diag> load(const fs::path& entry) {
  std::error_code ec;
  fs::path canon = fs::canonical(entry, ec);
  if (ec) return Diag::bare("cannot read import " + entry.string() + ": " + system_error_text(ec));
  std::ifstream in(canon, std::ios::binary);
  if (!in) return Diag::bare("cannot read import " + entry.string() + ": " + os_error_text(errno));
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  if (!utf8::valid(text))
    return Diag::bare("cannot read import " + entry.string() + ": stream did not contain valid UTF-8");
  auto lexed = lex(text);
  if (auto* d = std::get_if<Diag>(&lexed)) {
    d->file = utf8::sanitize(canon.filename().string());
    return std::move(*d);
  }
  return Program{};
}

}  // namespace kelvo
