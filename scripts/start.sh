#!/usr/bin/env bash
# Installs what is missing, builds if needed, starts the demo POP3 server in the background
# and then Quillon. When the window closes, the demo server started here is stopped.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
# Only what building and running need; the test command adds what the tests need.
quillon_install_packages "${quillon_run_packages[@]}"

# Only what runs here is built. The steps' output goes to logs in build/; the terminal keeps
# a line each, and the lines that matter come last.
quillon_quietly "Building Quillon" build/build.log sh -c '
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
  cmake --build build --target quillon quillon-demo-server'

export QUILLON_DIR="${QUILLON_DIR:-$PWD/data}"
# The accounts and the retrieved messages are the user's alone; a folder that exists
# already keeps its mode.
mkdir -p -m 0700 "$QUILLON_DIR"

quillon=build/src/app/quillon
demo_server=build/tools/demo-server/quillon-demo-server
demo_port=11110 # the demo server's default port
demo_log="$QUILLON_DIR/demo-server.log"
demo_pid=""

if [ ! -x "$quillon" ]; then
  echo "start.sh: $quillon was not built; see build/build.log." >&2
  exit 1
fi

window_pid=""

stop_demo_server() {
  if [ -n "$demo_pid" ]; then
    kill -TERM "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
    demo_pid=""
  fi
}

# Ctrl-C or a TERM for this script ends the window too, then the demo server.
stop_everything() {
  if [ -n "$window_pid" ]; then
    kill -TERM "$window_pid" 2>/dev/null || true
    wait "$window_pid" 2>/dev/null || true
    window_pid=""
  fi
  stop_demo_server
}
trap stop_demo_server EXIT
trap 'stop_everything; exit 130' INT
trap 'stop_everything; exit 143' TERM

# The demo server prints "listening" once it accepts connections, or ends at once when it
# cannot (exit code 3: the port is taken, often by a demo server started earlier).
start_demo_server() {
  if [ ! -x "$demo_server" ]; then
    echo "start.sh: $demo_server was not built; going on without the demo server."
    return
  fi
  # Something answers on the port already (often a demo server of an earlier start):
  # leave it, and its log, alone.
  if (exec 3<>"/dev/tcp/127.0.0.1/$demo_port") 2>/dev/null; then
    port_in_use
    return
  fi
  "$demo_server" >"$demo_log" 2>&1 &
  demo_pid=$!
  for _ in $(seq 50); do
    grep -q "listening" "$demo_log" 2>/dev/null && break
    kill -0 "$demo_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$demo_pid" 2>/dev/null; then
    echo "Demo POP3 server on 127.0.0.1:$demo_port (user demo, password demo); log: $demo_log"
    return
  fi
  local status=0
  wait "$demo_pid" 2>/dev/null || status=$?
  demo_pid=""
  if [ "$status" -eq 3 ]; then
    port_in_use
  else
    echo "The demo server did not start (see $demo_log); going on without it."
  fi
}

port_in_use() {
  echo "Port $demo_port on 127.0.0.1 is already in use, so no demo server was started."
  echo "If it is a demo server started earlier, the デモ account works with it as well."
}

# An account for the demo server, but only in a new POP3.INI: an existing file is never
# touched. The file is code page 932 with CR LF, as the program writes it. The password
# is written plain; the program reads plain values too, and its account editor stores the
# password in its protected form on the next save.
ensure_demo_account() {
  local ini="$QUILLON_DIR/POP3.INI"
  if [ -e "$ini" ] || [ -L "$ini" ]; then
    local text
    text=$(iconv -f CP932 -t UTF-8 "$ini" 2>/dev/null || true)
    if ! grep -q '^\[デモ\]' <<<"$text"; then
      echo "$ini exists and is left as it is; to practise, add an account for the demo"
      echo "server in the account editor: server 127.0.0.1:$demo_port, user demo, password demo."
    fi
    return
  fi
  local tmp="$ini.new.$$"
  # Owner-only from the start, like a POP3.INI the program makes: it holds passwords.
  (
    umask 077
    printf '[デモ]\r\nserver=127.0.0.1:%s\r\nuser=demo\r\npassword=demo\r\n' "$demo_port" |
      iconv -f UTF-8 -t CP932 >"$tmp"
  )
  # -n: should a POP3.INI have appeared meanwhile, it wins.
  mv -n "$tmp" "$ini" || true
  rm -f "$tmp"
  echo "Created $ini with the account デモ for the demo server."
}

start_demo_server
ensure_demo_account

# Run in the background and wait, so that the traps above run at once on INT or TERM.
"$quillon" "$@" &
window_pid=$!
status=0
wait "$window_pid" || status=$?
window_pid=""
stop_demo_server
exit "$status"
