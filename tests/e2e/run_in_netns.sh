#!/usr/bin/env bash
# Runs one end-to-end test command in a private world: its own mount, network
# and process namespaces, where the test host names resolve to 127.0.0.1, the
# test CA is trusted, and a virtual display, a session bus and an unlocked
# throw-away keyring exist only for this run.
#
#   bash run_in_netns.sh [--timeout SECONDS] [--] COMMAND [ARGS...]
#
# The command sees E2E_RUN_DIR (a fresh folder, also HOME, TMPDIR and the XDG
# folders), E2E_CERT, E2E_KEY and E2E_CA (the service's certificate, key and
# the CA that signed it), E2E_SOURCE_DIR (the project root) and E2E_HOSTS.
# E2E_RUN_DIR may be set by the caller (it is wiped first and kept after the
# run); otherwise a new folder under /var/tmp is made and removed after a
# passing run unless E2E_KEEP=1.
#
# The process namespace ends every process of the run when the command ends,
# when the time limit passes, or when this runner itself is killed.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
hosts=(app.pelko.test orbin.pelko.test other.pelko.test foreign.test)

if [ "${1:-}" = "--inside" ]; then
  shift
  inside=1
else
  inside=0
fi

if [ "$inside" = 0 ]; then
  timeout_s="${E2E_TIMEOUT:-100}"
  while [ $# -gt 0 ]; do
    case "$1" in
      --timeout) timeout_s="$2"; shift 2 ;;
      --) shift; break ;;
      *) break ;;
    esac
  done
  if [ $# -eq 0 ]; then
    echo "usage: run_in_netns.sh [--timeout SECONDS] [--] COMMAND [ARGS...]" >&2
    exit 2
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "run_in_netns.sh: needs root (mount and network namespaces)" >&2
    exit 2
  fi
  for tool in unshare ip xvfb-run dbus-run-session gnome-keyring-daemon openssl xdotool import; do
    command -v "$tool" >/dev/null || { echo "run_in_netns.sh: $tool is missing" >&2; exit 2; }
  done

  if [ -n "${E2E_RUN_DIR:-}" ]; then
    run_dir="$E2E_RUN_DIR"
    rm -rf "$run_dir"
    mkdir -p "$run_dir"
    remove=0
  else
    run_dir="$(mktemp -d /var/tmp/lumora-e2e.XXXXXX)"
    remove=$([ "${E2E_KEEP:-0}" = 1 ] && echo 0 || echo 1)
  fi
  run_dir="$(cd "$run_dir" && pwd)"
  export E2E_RUN_DIR="$run_dir" E2E_TIMEOUT="$timeout_s" E2E_SOURCE_DIR="$source_dir"
  export E2E_HOSTS="${hosts[*]}" E2E_REMOVE_RUN_DIR="$remove"

  # The command gets a tree of its own; nothing of the outer display or bus.
  unset DISPLAY XAUTHORITY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
  # exec, so that whoever started the runner holds unshare itself; with
  # --kill-child, killing it kills the namespace's first process, and with
  # it every process of the run.
  exec unshare --mount --net --pid --fork --kill-child --mount-proc --propagation private -- \
    bash "$here/run_in_netns.sh" --inside "$@"
fi

# ---- inside the namespaces (this shell is process 1) ----
run_dir="$E2E_RUN_DIR"
mkdir -p "$run_dir"/{home,cache,config,data,runtime,tmp,etc,tls}
chmod 700 "$run_dir/runtime"

# A private /tmp, so that the display's lock files and sockets never reach the
# machine's. What the run needs from the machine's /tmp (the source, the run's
# folder, the working folder, a path among the arguments) is bound into it at
# the same place. Only a path there that does not exist yet, or /tmp itself,
# keeps the machine's /tmp: what the run writes there must stay.
private_tmp=1
declare -A tmp_entries=()
for path in "$source_dir" "$run_dir" "$(pwd -P)" "$@"; do
  case "$path" in *=/tmp*) path="/tmp${path#*=/tmp}" ;; esac
  case "$path" in
    /tmp | /tmp/) private_tmp=0 ;;
    /tmp/*)
      name="${path#/tmp/}"
      name="${name%%/*}"
      case "$name" in
        "" | . | ..) private_tmp=0 ;;
        *) if [ -e "/tmp/$name" ]; then tmp_entries["$name"]=1; else private_tmp=0; fi ;;
      esac
      ;;
  esac
done
if [ "$private_tmp" = 1 ]; then
  # Made aside and moved over /tmp whole, so the entries are bound from the
  # machine's /tmp while it is still in sight.
  stage="$run_dir/tmp-stage"
  mkdir -p "$stage"
  mount -t tmpfs -o mode=1777 tmpfs "$stage"
  for name in "${!tmp_entries[@]}"; do
    if [ -d "/tmp/$name" ]; then mkdir "$stage/$name"; else touch "$stage/$name"; fi
    mount --bind "/tmp/$name" "$stage/$name"
  done
  mount --move "$stage" /tmp
  rmdir "$stage"
fi

# A throw-away test CA and the service's certificate signed by it.
tls="$run_dir/tls"
bash "$source_dir/tests/support/make_cert.sh" "$tls" >"$tls/make_cert.log" 2>&1
export E2E_CERT="$tls/server.pem" E2E_KEY="$tls/server.key" E2E_CA="$tls/ca.pem"

# Host names and trust, for this namespace only.
{
  printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n'
  for h in "${hosts[@]}"; do printf '127.0.0.1\t%s\n' "$h"; done
} >"$run_dir/etc/hosts"
cat /etc/ssl/certs/ca-certificates.crt "$E2E_CA" >"$run_dir/etc/ca-certificates.crt"
mount --bind "$run_dir/etc/hosts" /etc/hosts
mount --bind "$run_dir/etc/ca-certificates.crt" /etc/ssl/certs/ca-certificates.crt

# Loopback for the traffic; a veth pair with a benchmarking-range address so
# that name lookups with AI_ADDRCONFIG find a configured address. Nothing is
# ever sent there.
ip link set lo up
ip link add e2e0 type veth peer name e2e1
ip addr add 198.18.0.1/15 dev e2e0
ip link set e2e0 up
ip link set e2e1 up

export HOME="$run_dir/home" XDG_CACHE_HOME="$run_dir/cache" XDG_CONFIG_HOME="$run_dir/config"
export XDG_DATA_HOME="$run_dir/data" XDG_RUNTIME_DIR="$run_dir/runtime" TMPDIR="$run_dir/tmp"
export NO_AT_BRIDGE=1

# The locales the tests start the shell in, compiled for this run (the
# machine may have none installed); the web view takes its language from them.
locales="$run_dir/locale"
mkdir -p "$locales"
for name in en_US fa_IR; do
  localedef -i "$name" -f UTF-8 "$locales/$name.UTF-8" >>"$locales/localedef.log" 2>&1 || true
done
if [ -d /usr/lib/locale/C.utf8 ]; then
  cp -r /usr/lib/locale/C.utf8 "$locales/"
fi
export LOCPATH="$locales"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

# The session bus and the keyring (tests/session.sh) start under the display,
# all inside this namespace, so abstract sockets are this run's own.
status=0
timeout --kill-after=5 "$E2E_TIMEOUT" \
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  dbus-run-session -- bash "$source_dir/tests/session.sh" "$@" || status=$?
if [ "$status" -eq 124 ]; then
  echo "run_in_netns.sh: time limit of $E2E_TIMEOUT s reached" >&2
fi
if [ "$status" -eq 0 ] && [ "$E2E_REMOVE_RUN_DIR" = 1 ]; then
  rm -rf "$run_dir"
elif [ "$status" -ne 0 ]; then
  echo "run_in_netns.sh: exit status $status; files of the run are in $run_dir" >&2
fi
exit "$status"
