// Provisioning on an up-to-date project: find the project, read the
// manifest, compare the lock's stamp and the sync marker under the
// environment lock, check the imports are declared. Python is started by
// the first call and not counted. Prints the mean time of one call.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bridge/python.h"
#include "project/manifest.h"
#include "project/provision.h"
#include "project/sync.h"

namespace fs = std::filesystem;
using namespace kelvo;

namespace {

void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// A project whose lock matches its manifest and whose environment matches
// its lock, as a finished sync leaves it.
fs::path synced_project() {
  std::string tmpl = (fs::temp_directory_path() / "kelvo-bench-XXXXXX").string();
  fs::path root = ::mkdtemp(tmpl.data());
  fs::create_directories(root / "src");
  fs::create_directories(root / ".kelvo" / "venv" / "lib");
  write(root / "kelvo.toml",
        "# bench\n[project]\nname = \"bench\"\npython = \"" + embedded_python() +
            "\"\nkelvo = \"0.1.12\"\n\n[py-deps]\nrequests = \">=2\"\nnumpy = \"*\"\n"
            "pillow = { module = \"PIL\" }\n");
  auto project = std::get<Project>(Project::load(root));
  const std::string lock =
      project.manifest_stamp() + "\nnumpy==1.26.4\npillow==10.0\nrequests==2.31\n";
  write(project.lock_path(), lock);
  write(root / ".kelvo" / "synced", project.python + ":" + std::to_string(cheap_hash(lock)));
  return root;
}

}  // namespace

int main() {
  const fs::path root = synced_project();
  const fs::path entry = root / "src" / "main.kel";
  const std::vector<std::string> imports = {"numpy", "PIL.Image", "requests"};
  if (auto why = provision_py(imports, entry, true)) {
    std::fprintf(stderr, "provision failed: %s\n", why->c_str());
    return 1;
  }
  constexpr int kCalls = 2000;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    if (auto why = provision_py(imports, entry, true)) {
      std::fprintf(stderr, "provision failed: %s\n", why->c_str());
      return 1;
    }
  }
  std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  std::printf("provision_py on an up-to-date project: %.1f us per call (%d calls)\n",
              spent.count() / kCalls, kCalls);
  fs::remove_all(root);
  return 0;
}
