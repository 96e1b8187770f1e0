// The lock file kelvo.lock and the private environment .kelvo/venv: when
// the lock is recomputed, when the environment is rebuilt, and the marker
// .kelvo/synced that says which lock the environment was built from.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "project/manifest.h"

namespace kelvo {

// A 64-bit fingerprint of the text (SipHash-1-3, zero key, over the bytes
// and one 0xFF byte). It notices change; it protects against nothing.
uint64_t cheap_hash(std::string_view text);

// Whether `name` is a distribution name a requirement line can hold: ASCII
// letters and digits, with '.', '_' and '-' inside, then optionally extras
// in brackets ("pkg[a, b]").
bool is_distribution_name(std::string_view name);

// An exclusive lock on the project's .kelvo directory (created when
// missing), held while the lock file and the environment are decided and
// changed, so two processes syncing one project take turns.
class EnvLock {
 public:
  static std::variant<EnvLock, std::string> take(const std::filesystem::path& root);
  EnvLock(EnvLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  EnvLock(const EnvLock&) = delete;
  EnvLock& operator=(const EnvLock&) = delete;
  EnvLock& operator=(EnvLock&&) = delete;
  ~EnvLock();

 private:
  explicit EnvLock(int fd) : fd_(fd) {}
  int fd_;
};

// `Project::ensure_env` for a caller that already holds the EnvLock.
std::optional<std::string> ensure_env_held(const Project& p, const std::string& uv);

}  // namespace kelvo
