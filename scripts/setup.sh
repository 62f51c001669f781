#!/usr/bin/env bash
# Installs what building needs on a fresh Debian 12 machine:
#   scripts/setup.sh run    what building and running the programs need
#   scripts/setup.sh        that, and what the tests, benchmarks and fuzz targets need
# Safe to run again: it installs only what is missing, and when nothing is
# missing it does nothing (no network).
set -euo pipefail
cd "$(dirname "$0")/.."
scope=${1:-all}
case $scope in
  run|all) ;;
  *) echo "usage: scripts/setup.sh [run|all]" >&2; exit 2 ;;
esac

run_packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates ccache
  libsimdjson-dev libicu-dev libcurl4-openssl-dev libssl-dev
  # the sandbox of shell commands
  bubblewrap
  # secrets in the desktop keyring, skill archives, the command line's editor
  libsecret-1-dev libarchive-dev libedit-dev
  # the desktop app: Qt 6 and its coroutines, the terminal emulator, its
  # views' Qt Quick modules and SVG icons, and npm for its font and icon files
  qt6-base-dev qt6-declarative-dev qcoro-qt6-dev libvterm-dev
  qt6-svg-dev qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript qml6-module-qtquick
  qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts qml6-module-qtquick-window
  qml6-module-qtquick-shapes qml6-module-qt5compat-graphicaleffects
  # the media card's player: Qt Multimedia and its QML types
  qt6-multimedia-dev qml6-module-qtmultimedia
  # the folder pickers (FolderDialog) of the sidebar and of the menu's "Abrir pasta…"
  qml6-module-qtquick-dialogs
  # the dialogs' own (non-native) panels list folders with it, where the desktop offers no native panel
  qml6-module-qt-labs-folderlistmodel
  nodejs npm
  # the text of PDF files attached to chat messages
  libpoppler-cpp-dev
  # the global quick-entry hot key: an X11 key grab through xcb
  libxcb1-dev libxcb-keysyms1-dev
  # the site view's web engine (loaded only when a site view opens)
  qt6-webengine-dev qml6-module-qtwebengine
  # DelegateChooser: one delegate per kind of Markdown line, no loader per line
  qml6-module-qt-labs-qmlmodels
)
test_packages=(
  curl python3
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev
  ripgrep fd-find
  # a real Secret Service for the keyring tests
  libsecret-tools gnome-keyring dbus dbus-bin
  # hooks, skill archives and the interactive agent's terminal
  zip unzip jq tmux
  # oracles of the tests: cron times, Markdown, diffs, traces of shell runs
  python3-croniter cmark-gfm diffutils strace
  # fuzz targets build with clang and libFuzzer
  clang-14 libclang-rt-14-dev libfuzzer-14-dev
  # the terminal tabs' second integrated shell, tested beside bash
  zsh
  # Quick Test; librsvg as the reference renderer of the SVG path tests; Xvfb
  # for runs without a display
  qml6-module-qttest librsvg2-bin xvfb xauth
  # the independent phone of the sync tests: P-256, HKDF and AES-GCM in Python
  python3-cryptography
  # a CJK font, so terminal snapshots draw wide characters instead of empty boxes
  fonts-wqy-microhei
  # PDFs made by the chat attachment tests (encrypted) and the PDF text benchmark's reference
  qpdf poppler-utils
  # the desktop app's end-to-end journeys: keys and clicks under Xvfb, and screenshots
  xdotool imagemagick
  # the journeys read the app's accessibility tree (AT-SPI) and its clipboard, and load a keymap
  at-spi2-core gir1.2-atspi-2.0 python3-gi xclip x11-xkb-utils
  # a real notification server on a private bus for the background services (their key presses: xdotool above)
  python3-dbusmock
  # an XEmbed system tray under Xvfb, so the app's tray icon has a host in the journeys, and
  # python3-xlib to close a window politely (WM_DELETE_WINDOW) where no window manager runs
  trayer python3-xlib
  # the threads of an app that hangs in a failed journey, in the test's output
  gdb
)

packages=("${run_packages[@]}")
[ "$scope" = all ] && packages+=("${test_packages[@]}")
# nodejs from another source may bundle npm; do not fight it.
if command -v npm >/dev/null 2>&1; then
  kept=()
  for package in "${packages[@]}"; do
    [ "$package" = npm ] || kept+=("$package")
  done
  packages=("${kept[@]}")
fi

# One query for all; a package dpkg has never seen is not in its answer.
declare -A installed=()
while read -r package status; do
  [ "$status" = installed ] && installed[$package]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
  [ -n "${installed[$package]:-}" ] || missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

# The app's font and icon files, and for the tests the real peers from npm,
# pinned by their lock files.
folders=(Resources)
[ "$scope" = all ] && folders+=(Tests/Peers Benchmarks)
for folder in "${folders[@]}"; do
  if [ -f "$folder/package.json" ]; then
    if [ ! -d "$folder/node_modules" ] || [ "$folder/package-lock.json" -nt "$folder/node_modules" ]; then
      echo "setup: npm packages in $folder"
      (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error && touch node_modules)
    fi
  fi
done
