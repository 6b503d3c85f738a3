#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing duet need.
# Skips what is present. As root it runs apt-get; otherwise it prints the command.
#   scripts/install-deps.sh            build + run + test packages
#   scripts/install-deps.sh --bench    also the benchmark peers (nnn, mc, vifm, fd, rg, hyperfine, rsync)
#   scripts/install-deps.sh --docs     also what the guide's pictures are made with
set -euo pipefail

build_pkgs=(
  g++ cmake ninja-build pkg-config make ccache
  libfmt-dev libutf8proc-dev libtomlplusplus-dev nlohmann-json3-dev libssl-dev
  libarchive-dev zlib1g-dev libstb-dev libkf5syntaxhighlighting-dev libssh-dev libhyperscan-dev libxxhash-dev
  scdoc
)
run_pkgs=(fontconfig poppler-utils ffmpeg)
# libbenchmark-dev: the tests build the benchmarks (without running them).
# groff-base, man-db: the manual page's test; dpkg-dev, file, lintian: the package's.
test_pkgs=(libgtest-dev libgmock-dev libvterm-dev libbenchmark-dev tmux openssh-server zip unzip xz-utils
           trash-cli groff-base man-db dpkg-dev file lintian)
# fd-find, ripgrep: what the file search is timed against (bench/find); rsync: the sync (bench/sync).
bench_pkgs=(hyperfine nnn mc vifm fd-find ripgrep rsync)
docs_pkgs=(python3-pil fonts-dejavu-core)

want=("${build_pkgs[@]}" "${run_pkgs[@]}" "${test_pkgs[@]}")
if [[ "${1:-}" == "--bench" ]]; then want+=("${bench_pkgs[@]}"); fi
if [[ "${1:-}" == "--docs" ]]; then want+=("${docs_pkgs[@]}"); fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "duet needs these packages: ${missing[*]}" >&2
  echo "run: sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
# Package lists may be absent on a fresh image; refresh them once when they are.
if [[ -z "$(ls -A /var/lib/apt/lists 2>/dev/null | grep -v -e lock -e partial)" ]] ||
   ! apt-get install -y --no-install-recommends "${missing[@]}"; then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
