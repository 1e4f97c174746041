# Shared by scripts/run, scripts/test and scripts/bench. Source it.
set -euo pipefail

TAMLO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

TAMLO_PACKAGES=(
  build-essential cmake ninja-build pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
  libgtkmm-3.0-dev libsoup-3.0-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libicu-dev
  libsecret-1-dev libqrencode-dev librsvg2-dev libzip-dev libssl-dev libpq-dev libsqlite3-dev uuid-dev libxml2-dev
  libgmime-3.0-dev
  postgresql-15 xvfb xauth dbus-daemon gnome-keyring libsecret-tools
  libgl1-mesa-dri fonts-dejavu-core imagemagick xdotool x11-utils locales python3 ccache
)

# Locales whose decimal separator is a comma (and Greek), for the tests that
# start the app as a user of those languages would.
TAMLO_TEST_LOCALES=(de_DE fr_FR pl_PL el_GR)

tamlo_log() { printf '[%s] %s\n' "$(basename "$0")" "$*" >&2; }

# Installs whatever of the package list is missing (sudo when not root).
tamlo_install_packages() {
  local missing=()
  for p in "${TAMLO_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  tamlo_log "installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  # --no-install-recommends: the recommended desktop portal breaks temp-dir clean-up.
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The compiler cache outlives the clone: a later clone on this machine
# compiles only what changed. Paths are taken relative to the clone, and the
# cache stays where it is when the test run points HOME elsewhere.
if [ -z "${CCACHE_DIR:-}" ]; then export CCACHE_DIR="${XDG_CACHE_HOME:-$HOME/.cache}/tamlo-ccache"; fi
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$TAMLO_ROOT}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
tamlo_compiler_cache_args() {
  if command -v ccache >/dev/null; then
    echo "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
  fi
}

# tamlo_build DIR BUILD_TYPE [extra cmake args...]
tamlo_build() {
  local dir="$1" type="$2"
  shift 2
  cmake -S "$TAMLO_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" $(tamlo_compiler_cache_args) "$@" >/dev/null
  ninja -C "$dir" -j"$(nproc)"
}

# Compiles the test locales that are missing (sudo when not root).
tamlo_install_test_locales() {
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  local have
  have=$(locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]')
  for l in "${TAMLO_TEST_LOCALES[@]}"; do
    if ! grep -qx "$(echo "$l" | tr '[:upper:]' '[:lower:]').utf8" <<<"$have"; then
      "${sudo[@]}" localedef -i "$l" -f UTF-8 "$l.UTF-8"
    fi
  done
}
