# Shared by scripts/run and scripts/test: install what the build needs, then configure and build.
set -euo pipefail

TOLVIN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TOLVIN_PACKAGES=(
  cmake ninja-build g++ pkg-config clang libclang-rt-14-dev lld ccache
  libicu-dev libsimdjson-dev nlohmann-json3-dev libssl-dev libfmt-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libx11-dev libxcb1-dev libxcb-screensaver0-dev libsystemd-dev libcurl4-openssl-dev libmd4c-dev libxxhash-dev
  # The tests that read a history on an XFS disk and through a FUSE mount (they skip without).
  xfsprogs bindfs fuse3
)
# The desktop build and its tests: Qt with its web engine, a virtual display with a tray host,
# a browser for the board page's checks and the menu entry's validator, and a message bus daemon
# for the private session buses of the idle-time and status item tests (without it the idle-time
# tests skip), and Qt's GTK theme, which GTK-based desktops load and whose toolkit's own X
# connection the tests of the display's end need. scripts/test installs them; scripts/run does
# when it starts the desktop application.
TOLVIN_GUI_PACKAGES=(
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev xvfb xauth trayer chromium desktop-file-utils
  dbus xfwm4 qt6-gtk-platformtheme
)

# ensure_packages [PACKAGE...]: the given packages, by default TOLVIN_PACKAGES.
ensure_packages() {
  local wanted=("$@")
  [ $# -eq 0 ] && wanted=("${TOLVIN_PACKAGES[@]}")
  local missing=()
  local pkg
  for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "installing: ${missing[*]}" >&2
  if ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"; then
    "${sudo[@]}" apt-get update
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
  fi
}

# The main tree, shared by scripts/run and scripts/test. Line tables (-g1) keep stack traces
# readable at a fraction of the compile time of full debug info.
MAIN_TREE_FLAGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

# build_tree DIR [cmake args...] [-- build args...]
build_tree() {
  local dir="$1"
  shift
  local configure=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do configure+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  cmake -S "$TOLVIN_ROOT" -B "$dir" -G Ninja "${configure[@]}" >/dev/null
  cmake --build "$dir" "$@"
}
