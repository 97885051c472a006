# shellcheck shell=bash
# Helpers shared by the loopback servers' start scripts (servers.sh, proxies.sh),
# which source this file after setting `here` to their own folder.

die() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# Polls `$@` up to 100 times, 0.1 s apart; the bound only guards against a hang.
await() {
  local _
  for _ in $(seq 100); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

nonempty() { [ -s "$1" ]; }

free_port() {
  python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()'
}

# Whether process $1 lives; a zombie that nobody reaps counts as ended.
alive() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  stat="${stat##*) }"
  [ "${stat:0:1}" != Z ]
}

# Whether the pid in file $1 is a live process whose command line holds $2, so
# that a pid reused by an unrelated process is left alone.
running() {
  local pid
  pid="$(cat "$1" 2>/dev/null)" || return 1
  [ -n "$pid" ] && alive "$pid" && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "$2"
}

ended() { ! alive "$1"; }

# Sends TERM to the process in pid file $1 (if it is still one of ours, its
# command line naming the state folder $2) and awaits its end.
end_process() {
  local pid_file="$1" state="$2" pid
  running "$pid_file" "$state" || return 0
  pid="$(cat "$pid_file")"
  kill "$pid" 2>/dev/null || true
  await ended "$pid" || kill -KILL "$pid" 2>/dev/null || true
}

