# Shared by the scripts: installing what is missing, configuring and building, starting the
# stand-in. Sourced, not run.

VELM_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
VELM_BUILD="${VELM_BUILD:-$VELM_ROOT/build}"

# Debian packages the build and the tests need.
VELM_PACKAGES=(
  cmake ninja-build g++ pkg-config libssl-dev openssl
  qt6-base-dev unixodbc-dev tdsodbc libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  freetds-bin python3-tds python3-pyodbc
  fonts-dejavu-core fonts-liberation xvfb x11-utils openbox libxcb1-dev locales-all
  clang libclang-rt-14-dev
  dpkg-dev lintian
  libkrb5-dev krb5-kdc krb5-admin-server krb5-user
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
      local ini
      ini="$(mktemp "${TMPDIR:-/tmp}/velm-odbcinst.XXXXXX")"
      printf '[FreeTDS]\nDescription=FreeTDS ODBC driver\nDriver=%s\n' "$lib" > "$ini"
      velm_as_root odbcinst -i -d -f "$ini" >/dev/null || { rm -f "$ini"; return 1; }
      rm -f "$ini"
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

# A throwaway password: 20 letters and digits.
velm_new_password() {
  head -c 48 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20
}

# Starts the stand-in STANDIN in the background, with its data in DIR/data and the one login "sa"
# with PASSWORD in DIR/logins (mode 600: the password goes on no command line), on 127.0.0.1:
# port 1433 when nothing listens there, else one the system picks. Sets VELM_STANDIN_PID at once
# and VELM_STANDIN_PORT once the stand-in reports it; when it does not (within 20 s), stops it,
# prints its log and returns 1.
velm_start_standin() {  # STANDIN DIR PASSWORD
  local standin="$1" dir="$2" port=1433 line=""
  ( umask 077; printf 'sa:%s\n' "$3" > "$dir/logins" )
  chmod 600 "$dir/logins"
  if (exec 3<>/dev/tcp/127.0.0.1/1433) 2>/dev/null; then port=0; fi
  mkdir -p "$dir/data"
  "$standin" --data-dir "$dir/data" --port "$port" --logins "$dir/logins" >"$dir/standin.log" 2>&1 &
  VELM_STANDIN_PID=$!
  for _ in $(seq 1 200); do
    line="$(grep -o 'listening on 127\.0\.0\.1:[0-9]*' "$dir/standin.log" 2>/dev/null | head -n1 || true)"
    [ -n "$line" ] && break
    kill -0 "$VELM_STANDIN_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$line" ]; then
    echo "The stand-in did not start:" >&2
    cat "$dir/standin.log" >&2 || true
    kill -TERM "$VELM_STANDIN_PID" 2>/dev/null || true
    wait "$VELM_STANDIN_PID" 2>/dev/null || true
    return 1
  fi
  VELM_STANDIN_PORT="${line##*:}"
}
