# Opens the wizard against a private SQL Server stand-in: sourced by scripts/run when a display is
# available, after the build. Starts the stand-in (port 1433 when free, else a free port) in a
# temporary data folder with a generated "sa" password, registers it in a temporary FreeTDS
# configuration under the name VELMIRA-STANDIN, and runs build/setup with FREETDSCONF pointing at
# that file. The stand-in is stopped and the temporary folder removed when the wizard has closed.
# Expects VELM_BUILD (scripts/lib/common.sh sets it).

velm_wizard_main() {
  local standin="$VELM_BUILD/sqlserver-standin" setup="$VELM_BUILD/setup"
  local work port password pid line i
  for exe in "$standin" "$setup"; do
    if [ ! -x "$exe" ]; then
      echo "missing $exe: the build did not produce it" >&2
      return 1
    fi
  done

  work=$(mktemp -d "${TMPDIR:-/tmp}/velm-wizard-XXXXXX")
  mkdir -p "$work/data"
  # A throwaway password for this run only; it reaches the stand-in through its logins file.
  password=$(LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c 16)
  (umask 077 && printf 'sa:%s\n' "$password" >"$work/logins")

  # 1433 when nothing listens there, else any free port (the stand-in picks one for port 0).
  port=1433
  if (exec 3<>/dev/tcp/127.0.0.1/1433) 2>/dev/null; then port=0; fi

  "$standin" --data-dir "$work/data" --port "$port" --logins "$work/logins" >"$work/standin.out" 2>&1 &
  pid=$!
  line=""
  for i in $(seq 1 100); do
    line=$(grep -m1 '^listening on ' "$work/standin.out" 2>/dev/null || true)
    [ -n "$line" ] && break
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [ -z "$line" ]; then
    echo "the stand-in did not start:" >&2
    cat "$work/standin.out" >&2
    kill "$pid" 2>/dev/null || true
    rm -rf "$work"
    return 1
  fi
  port=${line##*:}

  cat >"$work/freetds.conf" <<CONF
[global]
	tds version = 7.4
	client charset = UTF-8

[VELMIRA-STANDIN]
	host = 127.0.0.1
	port = $port
	tds version = 7.4
CONF

  cat <<MSG
SQL Server stand-in listening on 127.0.0.1:$port (data in $work/data)
  server in the wizard's list: VELMIRA-STANDIN   (or type 127.0.0.1,$port)
  login: sa    password: $password
The wizard opens now; the stand-in stops when it closes.
MSG

  FREETDSCONF="$work/freetds.conf" "$setup" || true

  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}

velm_wizard_main
