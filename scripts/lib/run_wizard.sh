# Opens the wizard against the SQL Server stand-in: sourced by scripts/run when a display is
# available. Registers the stand-in in a temporary FreeTDS configuration under the name
# VELMIRA-STANDIN, points FREETDSCONF at it and runs build/setup (the wizard), printing the
# stand-in's address and its generated "sa" password on the terminal.
#
# scripts/run has normally started the stand-in already and exported VELM_STANDIN_PORT and
# VELM_LOGINS_FILE; when they are missing this file starts a stand-in of its own (port 1433 when
# free, else a free one; a temporary data folder; a generated password given to it only through
# its logins file) and stops it when the wizard has closed. Works under "set -euo pipefail".

velm_wizard_freetds_conf() {  # file port
  cat >"$1" <<CONF
[global]
	tds version = 7.4

[VELMIRA-STANDIN]
	host = 127.0.0.1
	port = $2
	tds version = 7.4
CONF
}

velm_wizard_main() {
  local setup="${VELM_SETUP:-$VELM_BUILD/setup}" standin="$VELM_BUILD/sqlserver-standin"
  local dir own_pid="" port pass
  if [ ! -x "$setup" ]; then
    echo "run_wizard: $setup was not built" >&2
    return 1
  fi
  dir=$(mktemp -d "${TMPDIR:-/tmp}/velm-wizard.XXXXXX")
  chmod 700 "$dir"

  if [ -n "${VELM_STANDIN_PORT:-}" ] && [ -r "${VELM_LOGINS_FILE:-}" ]; then
    port="$VELM_STANDIN_PORT"
    pass=$(sed -n 's/^sa://p' "$VELM_LOGINS_FILE" | head -n1)
  else
    if [ ! -x "$standin" ]; then
      echo "run_wizard: $standin was not built" >&2
      rm -rf "$dir"
      return 1
    fi
    pass="$(velm_new_password)"
    if ! velm_start_standin "$standin" "$dir" "$pass"; then
      rm -rf "$dir"
      return 1
    fi
    own_pid="$VELM_STANDIN_PID"
    port="$VELM_STANDIN_PORT"
  fi

  velm_wizard_freetds_conf "$dir/freetds.conf" "$port"
  cat <<MSG
Opening the wizard. The SQL Server stand-in listens on 127.0.0.1:$port.
  server:   VELMIRA-STANDIN in the wizard's server list (or type 127.0.0.1,$port)
  login:    sa
  password: $pass
MSG
  FREETDSCONF="$dir/freetds.conf" "$setup" || true

  if [ -n "$own_pid" ]; then
    kill -TERM "$own_pid" 2>/dev/null || true
    wait "$own_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}

velm_wizard_main || true
