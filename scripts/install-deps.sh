#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when some are missing,
# and prints the pkg-config folder of the CPython 3.10 to embed (empty when
# the distribution's Python is the fallback). With --sanitize it also installs
# what the sanitizer build and the fuzz targets need (clang, its runtime, and
# llvm-symbolizer for readable reports).
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libcli11-dev libtomlplusplus-dev
          libcurl4-openssl-dev libicu-dev libgtest-dev libedit-dev libre2-dev
          python3 lld valgrind)
[ "${1:-}" = "--sanitize" ] && packages+=(clang libclang-rt-dev llvm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >&2
fi

# lld 16 packs the binaries' relative relocations (older lld writes them in a
# form the C library refuses, and the build then leaves them unpacked):
# wanted where the distribution has it, never required.
if ! dpkg-query -W -f='${Status}' lld-16 2>/dev/null | grep -q "install ok installed" &&
   apt-cache show lld-16 >/dev/null 2>&1; then
  echo "installing: lld-16" >&2
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq lld-16 >&2 ||
    echo "note: lld-16 could not be installed; relocations stay unpacked" >&2
fi

# CPython 3.10 for embedding: a pyenv build when there is one.
root=""
if command -v pyenv >/dev/null 2>&1; then
  root=$(pyenv root)
elif [ -d "$HOME/.pyenv" ]; then
  root="$HOME/.pyenv"
fi
pc=""
if [ -n "$root" ]; then
  for d in "$root"/versions/3.10.*; do
    if [ -f "$d/lib/pkgconfig/python-3.10-embed.pc" ]; then pc="$d/lib/pkgconfig"; fi
  done
fi
if [ -z "$pc" ]; then
  dpkg-query -W -f='${Status}' python3-dev 2>/dev/null | grep -q "install ok installed" || {
    sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq libpython3-dev >&2
  }
  echo "note: no CPython 3.10 found; falling back to the distribution's python3-embed" >&2
fi
echo "$pc"
