#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine.
# Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git curl ca-certificates
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsimdjson-dev libicu-dev libcurl4-openssl-dev libssl-dev libcpp-httplib-dev
  bubblewrap ripgrep fd-find python3 nodejs npm ccache
  # settings and secrets: libsecret, and a real Secret Service for its tests
  libsecret-1-dev libsecret-tools gnome-keyring dbus dbus-bin
  # skill archives, hooks, terminal front end
  libarchive-dev zip unzip jq libedit-dev tmux
  # oracles of the tests: cron times, Markdown, diffs, traces of shell runs
  python3-croniter cmark-gfm diffutils strace
  # fuzz targets build with clang and libFuzzer
  clang-14 libclang-rt-14-dev libfuzzer-14-dev
  # the desktop app: Qt 6 and its coroutines, the terminal emulator
  qt6-base-dev qt6-declarative-dev qcoro-qt6-dev libvterm-dev
  # the independent phone of the sync tests: P-256, HKDF and AES-GCM in Python
  python3-cryptography
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
# nodejs from another source may bundle npm; do not fight it.
if command -v npm >/dev/null 2>&1; then
  missing=("${missing[@]/npm}")
fi
missing=(${missing[@]+"${missing[@]}"})
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

# Real peers from npm, pinned by their lock files.
for folder in Tests/Peers Benchmarks; do
  if [ -f "$folder/package.json" ]; then
    if [ ! -d "$folder/node_modules" ] || [ "$folder/package-lock.json" -nt "$folder/node_modules" ]; then
      echo "setup: npm packages in $folder"
      (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error && touch node_modules)
    fi
  fi
done
