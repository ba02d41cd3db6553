# Shared by the peer helpers: free ports, waiting, the unprivileged peer user and test certificates.
# A helper is called as: <helper> start|stop <state folder>. "start" writes <state>/env with
# KEY=VALUE lines the tests read (host, port, user, password, ...).

PEER_USER=orvel-peer
# The machine-wide passwords of the test accounts (scripts/test-users.sh).
PEER_SECRETS=/var/lib/orvel-test-peers
# sshd's logins, which share one password (ssh-password).
PEER_SSH_USERS=(tester orvel-agentrsa orvel-gitssh orvel-notty orvel-nofwd)

# account_uid NAME: the uid of a test account, which the set-up makes (scripts/setup.sh --test);
# a peer never makes one, since peers starting at once would race for the machine's account files.
account_uid() {
  local uid
  if ! uid=$(id -u "$1" 2>/dev/null); then
    echo "the test account $1 is missing: run bash scripts/setup.sh --test (as root or with sudo)" >&2
    return 1
  fi
  echo "$uid"
}

# machine_secret NAME: a test account's password the set-up keeps in $PEER_SECRETS.
machine_secret() {
  if [ ! -s "$PEER_SECRETS/$1" ]; then
    echo "$PEER_SECRETS/$1 is missing: run bash scripts/setup.sh --test (as root or with sudo)" >&2
    return 1
  fi
  cat "$PEER_SECRETS/$1"
}

free_port() {
  python3 - <<'PY'
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
PY
}

# as_peer CMD...: run as the unprivileged peer user when we are root (servers refuse root).
# The command starts in the peer's own data folder (<state>/data, once make_data_dir has made
# it; / before that), never in the caller's: the caller stands in the clone, which the peer user
# may not enter, and programs that ask for their working folder (git http-backend) then fail.
as_peer() {
  local dir=/
  if [ -n "${state:-}" ] && [ -f "$state/data" ]; then dir=$(cat "$state/data"); fi
  if [ "$(id -u)" -eq 0 ]; then
    /usr/sbin/runuser -u "$PEER_USER" -- env -C "$dir" "$@"
  else
    env -C "$dir" "$@"
  fi
}

# wait_for SECONDS CMD...: retry CMD every 0.2 s until it succeeds. The bounds callers give are
# generous: a loaded machine (every test in parallel on few cores) starts servers slowly.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.2
  done
}

# wait_server SECONDS PID [--port PORT] CMD...: like wait_for, but gives up at once when process
# PID (the server, or the runuser holding it) has ended, so a server that failed to start is not
# waited on. With --port, the probe counts only once PID or a process below it listens on PORT:
# another program can take a port between free_port and the server's bind, and a probe would
# then reach that program while the server dies on "address already in use".
wait_server() {
  local limit=$1 pid=$2 port=""; shift 2
  if [ "${1:-}" = --port ]; then port=$2; shift 2; fi
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1 && { [ -z "$port" ] || listens_below "$pid" "$port"; }; do
    kill -0 "$pid" 2>/dev/null || return 1
    [ $SECONDS -ge $end ] && return 1
    sleep 0.2
  done
}

# listens_below PID PORT: whether PID or one of its descendants holds a listening TCP socket on
# 127.0.0.1:PORT (ss names the holder of each socket this user may see; root sees them all).
listens_below() {
  local top=$1 port=$2 p
  for p in $(ss -Hltnp "sport = :$port" 2>/dev/null | grep -o 'pid=[0-9]*' | cut -d= -f2); do
    while [ -n "$p" ] && [ "$p" -gt 1 ]; do
      [ "$p" = "$top" ] && return 0
      # The parent is the second field after the command's closing parenthesis.
      p=$(sed 's/.*) //' "/proc/$p/stat" 2>/dev/null | cut -d' ' -f2)
    done
  done
  return 1
}

# port_taken LOG: whether a server's log says its port was taken. A port probed free by free_port
# can be taken by another process before the server binds it; the helpers then start again on
# another port.
port_taken() {
  grep -qi "address already in use" "$1" 2>/dev/null
}

# A private folder for the server's data, owned by the peer user; its path is kept in <state>/data.
make_data_dir() {
  local state=$1
  local d
  d=$(mktemp -d /tmp/orvel-peer.XXXXXX)
  chmod 0755 "$d"
  [ "$(id -u)" -eq 0 ] && chown "$PEER_USER" "$d"
  echo "$d" > "$state/data"
  echo "$d"
}

# The start time of process PID (clock ticks after boot); nothing once it has ended.
proc_started() {
  local s
  s=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  s=${s##*) }
  # shellcheck disable=SC2086
  set -- $s
  echo "${20}"
}

# Whether PID is still the process that started at START (from proc_started).
same_process() {
  [ "$(proc_started "$1")" = "$2" ]
}

# end_processes TRIES DELAY PID...: TERM to each process, up to TRIES waits of DELAY seconds for
# them to end, then KILL to those still running. A process is known by its number and its start
# time, read when it is first named: the numbers wrap (at 32768 here) while a test run starts
# processes by the thousand, so the number of a process that has ended may name another one,
# a test among them, within seconds; that one is never signalled.
end_processes() {
  local tries=$1 delay=$2
  shift 2
  local pids=() starts=() p s i alive
  for p in "$@"; do
    [ -n "$p" ] || continue
    s=$(proc_started "$p")
    [ -n "$s" ] || continue
    pids+=("$p")
    starts+=("$s")
  done
  for i in "${!pids[@]}"; do
    same_process "${pids[$i]}" "${starts[$i]}" && kill "${pids[$i]}" 2>/dev/null || true
  done
  for _ in $(seq 1 "$tries"); do
    alive=0
    for i in "${!pids[@]}"; do
      same_process "${pids[$i]}" "${starts[$i]}" && alive=1
    done
    [ $alive = 0 ] && return 0
    sleep "$delay"
  done
  for i in "${!pids[@]}"; do
    same_process "${pids[$i]}" "${starts[$i]}" && kill -9 "${pids[$i]}" 2>/dev/null || true
  done
  return 0
}

# stop_scripted_peer STATE: ends a python3 server started through as_peer (the pid it wrote in
# its data folder, when it writes one: runuser and the shell around it are only its parents;
# then the parent in <state>/pid and its children), and removes its data folder and env file.
stop_scripted_peer() {
  local state=$1 pid pids=() p
  if [ -f "$state/data" ] && [ -f "$(cat "$state/data")/server.pid" ]; then
    pids+=("$(cat "$(cat "$state/data")/server.pid")")
  fi
  if [ -f "$state/pid" ]; then
    pid=$(cat "$state/pid")
    pids+=($(pgrep -P "$pid" 2>/dev/null || true) "$pid")
  fi
  # A server still writing its store while the folder is removed makes rm fail ("Directory not
  # empty"): the folder goes once every process has ended.
  end_processes 50 0.1 "${pids[@]}"
  rm -f "$state/pid"
  if [ -f "$state/data" ]; then
    rm -rf "$(cat "$state/data")" 2>/dev/null || { sleep 0.5; rm -rf "$(cat "$state/data")"; }
    rm -f "$state/data"
  fi
  rm -f "$state/env"
}

# peer_script FILE DATA: a copy of a server script in the peer's data folder, for the peer user
# to run. The clone may sit under a folder only its owner can enter (a private /tmp folder, /root).
peer_script() {
  install -m 0644 "$1" "$2/$(basename "$1")"
  echo "$2/$(basename "$1")"
}

# make_certs DIR: a test CA and a server certificate for localhost and 127.0.0.1.
make_certs() {
  local d=$1
  mkdir -p "$d"
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Orvel Test CA" \
    -keyout "$d/ca.key" -out "$d/ca.crt" >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
    -keyout "$d/server.key" -out "$d/server.csr" >/dev/null 2>&1
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' > "$d/san.ext"
  openssl x509 -req -in "$d/server.csr" -CA "$d/ca.crt" -CAkey "$d/ca.key" -CAcreateserial \
    -days 30 -extfile "$d/san.ext" -out "$d/server.crt" >/dev/null 2>&1
  chmod 0600 "$d/server.key"
  [ "$(id -u)" -eq 0 ] && chown -R "$PEER_USER" "$d"
  return 0
}

# peer_needs_root WHY: for a peer that switches users, which only root can do. Run by anyone else,
# its start marks it skipped (each test that needs it then says so and is skipped) and succeeds,
# and its stop clears the mark. Call it after reading cmd and state.
peer_needs_root() {
  if [ "$(id -u)" -eq 0 ]; then
    rm -f "$state/skipped"
    return 0
  fi
  if [ "$cmd" = start ]; then
    mkdir -p "$state"
    echo "the $(basename "$state") peer runs only as root ($1)" > "$state/skipped"
    echo "$(cat "$state/skipped"): its tests are skipped" >&2
  else
    rm -f "$state/skipped"
  fi
  exit 0
}

peer_usage() {
  echo "usage: $0 start|stop <state folder>" >&2
  exit 2
}

# start_node_peer NAME STATE SCRIPT [NAME=VALUE...] -- ARGS...: a server from npm (installed pinned by
# scripts/setup.sh --test) run under node as the peer user, with the environment given and ARGS
# ("@PORT@" and "@STORE@" filled in), on a free port, tried again when the port was taken. Sets
# PEER_PORT and PEER_DATA; on failure prints the server's log, stops it and returns 1.
start_node_peer() {
  local name=$1 state=$2 script=$3; shift 3
  local env=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do env+=("$1"); shift; done
  [ "${1:-}" = "--" ] && shift
  if [ ! -f "$script" ]; then
    echo "$name is not installed; run scripts/setup.sh --test" >&2
    return 1
  fi
  PEER_DATA=$(make_data_dir "$state")
  mkdir -p "$PEER_DATA/store"
  [ "$(id -u)" -eq 0 ] && chown "$PEER_USER" "$PEER_DATA/store"
  start_peer_command "$name" "$state" env "${env[@]}" node "$script" "$@"
}

# start_peer_command NAME STATE COMMAND...: COMMAND run as the peer user on a free port ("@PORT@"
# and "@STORE@" in its words filled in, the store under PEER_DATA), tried again when the port was
# taken. Sets PEER_PORT; on failure prints the server's log, stops it and returns 1.
start_peer_command() {
  local name=$1 state=$2; shift 2
  local args=() a port started=0
  for attempt in 1 2 3; do
    port=$(free_port)
    args=()
    for a in "$@"; do a=${a//@PORT@/$port}; args+=("${a//@STORE@/${PEER_DATA:-}/store}"); done
    as_peer "${args[@]}" </dev/null >"$state/server.log" 2>&1 &
    echo $! > "$state/pid"
    if wait_server 60 "$(cat "$state/pid")" --port "$port" bash -c "exec 3<>/dev/tcp/127.0.0.1/$port"; then
      started=1
      break
    fi
    kill "$(cat "$state/pid")" 2>/dev/null || true
    port_taken "$state/server.log" || grep -q EADDRINUSE "$state/server.log" || break
  done
  if [ $started -ne 1 ]; then
    echo "$name did not start:" >&2
    tail -n 20 "$state/server.log" >&2 2>/dev/null || true
    stop_scripted_peer "$state"
    return 1
  fi
  PEER_PORT=$port
}
