# Shared by scripts/run and scripts/test: installing what is missing, configuring and building.
# Sourced, not run.

VELM_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
VELM_BUILD="${VELM_BUILD:-$VELM_ROOT/build}"

# Debian packages the build and the tests need.
VELM_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev unixodbc-dev tdsodbc libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  freetds-bin python3-tds
  fonts-dejavu-core fonts-liberation xvfb x11-utils libxcb1-dev locales-all
  clang libclang-rt-14-dev
  dpkg-dev lintian
)

# Runs a command as root: directly when we are root, through sudo otherwise.
velm_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the packages of the list (and any given) that are not installed yet.
velm_install_missing() {
  local missing=() p
  for p in "${VELM_PACKAGES[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing missing packages: ${missing[*]}" >&2
    velm_as_root apt-get update -q
    velm_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
  # The FreeTDS ODBC driver registers itself under the name "FreeTDS"; make sure it did.
  if ! odbcinst -q -d 2>/dev/null | grep -qx '\[FreeTDS\]'; then
    local lib
    lib=$(dpkg -L tdsodbc 2>/dev/null | grep '/libtdsodbc\.so$' | head -n1)
    if [ -n "$lib" ]; then
      printf '[FreeTDS]\nDescription=FreeTDS ODBC driver\nDriver=%s\n' "$lib" > /tmp/velm-freetds-odbcinst.ini
      velm_as_root odbcinst -i -d -f /tmp/velm-freetds-odbcinst.ini >/dev/null
    fi
  fi
}

# Configure options every build of this run gets: VELM_WERROR=ON makes compiler warnings errors.
velm_cmake_options() {
  if [ "${VELM_WERROR:-}" = ON ]; then echo "-DVELM_WERROR=ON"; fi
}

# Configures (once) and builds the project into $VELM_BUILD.
velm_build() {
  # shellcheck disable=SC2046
  cmake -S "$VELM_ROOT" -B "$VELM_BUILD" -G Ninja $(velm_cmake_options) "$@" >/dev/null
  cmake --build "$VELM_BUILD" -- -k 0
}
