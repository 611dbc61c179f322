#!/usr/bin/env bash
# The main job: builds the product, installs it under a fresh demo root and runs one
# session of the whole product: the daemon Warrend, the agent Quillet, and the
# main-application double driving scripts/demo/session.txt. Nothing outside the demo
# root is touched: HOME and the runtime folder of the services lie inside it too.
# Ends by itself when the session is over (Ctrl-C ends it earlier) and leaves nothing
# running; the exit status is the session's. VYR_KEEP_DEMO_ROOT=1 keeps the demo root;
# VYR_RUN_BUILD_DIR names another build folder.
#
# Started as root, the demo's programs run as the unprivileged user nobody (group
# nogroup), which then owns the demo root: the agent serves a user, and as root it would
# refuse to start the main application, whose background instance shows the
# notifications.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

build=${VYR_RUN_BUILD_DIR:-build/release}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYR_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" \
  --target warrend vyr-log vyr-netsim bellwick Quillet main-app-double

root=$(mktemp -d /tmp/vyrtulnet-demo.XXXXXX)
pids=()
cleanup() {
  trap - EXIT INT TERM
  # Each background program leads a process group of its own: its children go with it.
  for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  if [ "${VYR_KEEP_DEMO_ROOT:-0}" = 1 ]; then
    echo "Demo root kept: $root"
  else
    rm -rf "$root"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

./scripts/install-product.sh "$root" "$build" --demo
export VYRTULNET_ROOT=$root HOME=$root/home XDG_RUNTIME_DIR=$root/run/user
mkdir -p "$HOME"
mkdir -p "$(dirname "$XDG_RUNTIME_DIR")"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
mkdir -p "$root/var/log"
# What the programs log besides their own output: the outside scripts' lines and those of
# the main application's instances that the agent starts.
hub_log="$root/var/log/hub.log"
launched="$root/var/log/main-app.log"
: >>"$hub_log"
: >>"$launched"

# The programs of the demo run as this prefix says: as themselves, or as nobody.
as_demo_user=()
if [ "$(id -u)" -eq 0 ]; then
  demo_uid=$(id -u nobody)
  demo_gid=$(getent group nogroup | cut -d: -f3)
  # The daemon trusts only folders of its own user, and every program keeps its state
  # here: the whole demo root goes to that user, the root folder included.
  chown -R "$demo_uid:$demo_gid" "$root"
  as_demo_user=(setpriv "--reuid=$demo_uid" "--regid=$demo_gid" --clear-groups --)
  echo "Running as root: the demo's programs run as nobody:nogroup"
fi
echo "Demo root: $root"

# Lines of each source, marked with where they come from.
label() { sed -u "s/^/[$1] /"; }
# The agent prints its menu bar as it changes and echoes its log. The service channel's
# bookkeeping is left out, and log lines keep only their time.
agent_lines() {
  sed -u -E \
    -e '/Info: (Adding|Sending|Processing|Processed) [0-9]+ service task/d' \
    -e 's/^[A-Z][a-z]+ [0-9]+, [0-9]+ at ([0-9:]+ [AP]M) [A-Z]+: /[agent] \1 /;t' \
    -e 's/^/[menu bar] /'
}
# The main application's instances that the agent starts write to one file; those in
# background mode mark their lines.
launched_lines() {
  sed -u -e 's/^(background) /[main app, background] /;t' -e 's/^/[main app, launched] /'
}

wait_for() {
  local what=$1 path=$2
  for _ in $(seq 300); do
    [ -S "$path" ] && return 0
    sleep 0.1
  done
  echo "$what did not start" >&2
  return 1
}

product="$root/Library/Application Support/VyrTulnet"
main_app="$root/Applications/VYR! Tulnet.app/Contents/MacOS/VYR! Tulnet"
agent="$root/Applications/VYR! Tulnet.app/Contents/Library/LoginItems/Quillet.app/Contents/MacOS/Quillet"

setsid "${as_demo_user[@]}" "$root/usr/sbin/warrend" &
pids+=($!)
wait_for Warrend "$product/run/service.sock"
echo "[daemon] Warrend serves $product/run/service.sock"
setsid tail -n +1 -F "$hub_log" 2>/dev/null > >(label daemon) &
pids+=($!)

setsid tail -n +1 -F "$launched" 2>/dev/null > >(launched_lines) &
pids+=($!)
MAIN_APP_DOUBLE_OUTPUT=$launched setsid "${as_demo_user[@]}" "$agent" > >(agent_lines) 2>&1 &
pids+=($!)
agent_pid=$!
wait_for Quillet "$XDG_RUNTIME_DIR/vyrtulnet-xpc/Quillet"

status=0
"${as_demo_user[@]}" "$main_app" <scripts/demo/session.txt > >(label "main app") 2>&1 || status=$?
# The agent ends by itself once it has answered the request to quit.
for _ in $(seq 150); do kill -0 "$agent_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$agent_pid" 2>/dev/null; then
  echo "Quillet did not quit" >&2
  status=1
else
  agent_status=0
  wait "$agent_pid" || agent_status=$?
  if [ "$agent_status" -ne 0 ]; then
    echo "Quillet ended with status $agent_status" >&2
    status=1
  fi
fi
sleep 0.2
echo "Session over (status $status)."
exit "$status"
