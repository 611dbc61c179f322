#!/usr/bin/env bash
# The main job: builds the product, installs it under a fresh demo root and runs one
# session of the whole product: the daemon Warrend, the agent Quillet, and the
# main-application double driving scripts/demo/session.txt. Nothing outside the demo
# root is touched: HOME and the runtime folder of the services lie inside it too, and the
# network, the VPN, the Wi-Fi and the addresses are simulated.
# Ends by itself when the session is over (Ctrl-C ends it earlier) and leaves nothing
# running; the exit status is the session's. VYR_KEEP_DEMO_ROOT=1 keeps the demo root;
# VYR_RUN_BUILD_DIR names another build folder. The full logs of the last session are
# copied to <build>/demo-logs/.
#
# Started as root, it runs the product as installed: root installs it and runs the daemon,
# which serves the members of the product's group (VYRTULNET_GROUP), here nogroup; the
# agent, the main application and what they start run as the unprivileged user nobody, a
# member of that group, in a home and a runtime folder of its own inside the demo root.
# Started as an ordinary user, everything runs as that user.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
./scripts/install-deps.sh

build=${VYR_RUN_BUILD_DIR:-build/release}
targets=(vyr-product main-app-double)

# mawk, Debian's awk, reads its input in blocks unless told to read it line by line, and
# then writes without a buffer of its own: a line it prints with one printf of one string
# is one write. Its version is read whole: piped into grep -q, which ends at its first
# match, the cut-short version text would now and then fail the test under pipefail.
stream_awk=(awk)
case "$(awk -W version 2>&1)" in *mawk*) stream_awk=(awk -W interactive) ;; esac

# Ninja prints a line per object: the terminal gets one updating progress line (a few
# milestones when it is not a terminal), the build's own log gets everything, and its
# messages are shown when it fails.
build_quietly() {
  local log=$1
  shift
  local status tty=0
  # Asked here: inside the pipeline below, standard output is the pipe.
  [ -t 1 ] && tty=1
  : >"$log"
  { "$@" 2>&1; echo "$?" >"$log.status"; } | "${stream_awk[@]}" -v logfile="$log" -v tty="$tty" '
    { print >>logfile; fflush(logfile) }
    match($0, /^\[[0-9]+\/[0-9]+\]/) {
      split(substr($0, 2, RLENGTH - 2), step, "/")
      done = step[1] + 0; total = step[2] + 0
      if (tty) {
        printf "%s", "\r  " done " of " total " build steps done"
        fflush()
      } else if (int(done * 4 / total) > reported) {
        reported = int(done * 4 / total)
        printf "%s", "  " done " of " total " build steps done\n"
        fflush()
      }
      shown = 1
    }
    END { if (tty && shown) printf "\n" }'
  status=$(cat "$log.status")
  rm -f "$log.status"
  if [ "$status" -ne 0 ]; then
    echo "The build failed; its messages (the whole log is $log):" >&2
    grep -v -E '^\[[0-9]+/[0-9]+\] ' "$log" | tail -n 60 >&2
  fi
  return "$status"
}

mkdir -p "$build"
# Written once a build of the product completed: until then, whether never started or
# stopped part-way, most of the build is still ahead.
built_stamp="$build/.run-build-complete"
if [ ! -f "$built_stamp" ]; then
  echo "Building the product in $build with $(nproc) jobs: the first build takes many" \
    "minutes (see README.md); later runs rebuild only what changed."
else
  echo "Building the product in $build (only what changed since the last run)."
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  build_quietly "$build/configure.log" \
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYR_BENCH=OFF
fi
# The loopback stand-ins of the services outside the machine (remote configuration,
# telemetry collector, captive-portal check, messaging pages), where this tree has them.
outside_services="$build/tests/outside/vyr-outside-services"
if grep -q '^build tests/outside/vyr-outside-services:' "$build/build.ninja"; then
  targets+=(vyr-outside-services)
fi
# Ninja itself, not through cmake --build, which passes its lines on in blocks.
build_quietly "$build/build.log" ninja -C "$build" -j "$(nproc)" "${targets[@]}"
: >"$built_stamp"
built_at=$SECONDS

# Run as root, the demo user must pass through the folders made below for it (the runtime
# folder's parent, the log folder): a stricter mask of the caller's (027, 077) would close
# them to it. The install script sets the same mask for itself.
umask 022
root=$(mktemp -d /tmp/vyrtulnet-demo.XXXXXX)
logs="$build/demo-logs"
pids=()
outside_pid=
status=0
summarized=
# The session's logs replace the last session's in $logs, whichever way it ended (Ctrl-C
# too), once its programs are gone and before the demo root goes. A log not made yet (an
# early Ctrl-C) or left empty is not kept.
keep_logs() {
  rm -rf "$logs"
  mkdir -p "$logs"
  local file failed=0
  for file in "${agent_log:-}" "${hub_log:-}" "${launched:-}" "${session_log:-}" \
    "${outside_log:-}" "$root/var/log/warrend.log" "$root/var/log/agent-output.log"; do
    if [ -n "$file" ] && [ -s "$file" ]; then cp "$file" "$logs/" || failed=1; fi
  done
  return "$failed"
}
cleanup() {
  trap - EXIT INT TERM
  # Each background program leads a process group of its own: its children go with it.
  for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  local kept=0
  keep_logs || kept=$?
  # The terminal or a pipe reading this output may be gone with the Ctrl-C: nothing below
  # may stop at a failed line, and the demo root goes before anything is said.
  trap '' PIPE
  if [ "${VYR_KEEP_DEMO_ROOT:-0}" != 1 ]; then rm -rf "$root"; fi
  [ "$kept" -eq 0 ] || echo "The session's logs could not all be copied to $logs/." >&2 || true
  [ -n "$summarized" ] || echo "The logs of this session so far: $logs/" || true
  if [ "${VYR_KEEP_DEMO_ROOT:-0}" = 1 ] && [ -z "$summarized" ]; then
    echo "Demo root kept: $root" || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The programs of the demo but the daemon run as this prefix says: as themselves, or, as
# root, as nobody in the group that the daemon serves.
as_demo_user=()
if [ "$(id -u)" -eq 0 ]; then
  demo_uid=$(id -u nobody)
  demo_gid=$(getent group nogroup | cut -d: -f3)
  as_demo_user=(setpriv "--reuid=$demo_uid" "--regid=$demo_gid" --clear-groups --)
  # Read by the install script and by the daemon.
  export VYRTULNET_GROUP=nogroup
fi

echo "Installing the eight deliverables under a fresh demo root."
if ! installed=$(./scripts/install-product.sh "$root" "$build" --demo 2>&1); then
  printf '%s\n' "$installed" >&2
  exit 1
fi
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
# The terminal's lines of this session, kept whole for the closing summary.
session_log="$root/var/log/session.log"
outside_log="$root/var/log/outside-services.log"
: >"$session_log"
: >"$outside_log"

if [ "$(id -u)" -eq 0 ]; then
  # The member's own: its home, its runtime folder and the file the main application's
  # instances write to. The rest stays as root installed it.
  chmod 0755 "$root"
  chown -R "$demo_uid:$demo_gid" "$HOME" "$XDG_RUNTIME_DIR" "$launched"
  echo "Running as root, as installed: the daemon runs as root and serves the group" \
    "nogroup; the agent and the main application run as nobody, a member of it."
fi
echo "Demo root ready: $root"

# Lines of each source, marked with where they come from.
label() { sed -u "s/^/[$1] /"; }
# The last step of every source's lines: each line goes to the terminal in one write, so
# that lines of sources sharing the terminal never run into each other, and then to the
# session's log: a line found there is already on the terminal.
keep() {
  "${stream_awk[@]}" -v logfile="$session_log" \
    '{ line = $0 "\n"; printf "%s", line; fflush(); printf "%s", line >>logfile; fflush(logfile) }'
}
# The agent prints its menu bar as it changes and echoes its log of the information level:
# the terminal gets the menu bar whole once, then what changed.
agent_lines() { "${stream_awk[@]}" -f scripts/demo/agent-lines.awk; }
# The agent's story comes from its whole log, in words, with the simulated networks by
# name: the agent logs them by the SHA-1 digest of their names.
network_names() {
  local name
  for name in HomeNet Ethernet $(sed -n 's|^run /usr/bin/vyr-netsim join \([^ ]*\).*|\1|p' \
    scripts/demo/session.txt | sort -u); do
    printf '%s=%s;' "$(printf '%s' "$name" | sha1sum | cut -c1-40)" "$name"
  done
}
story_lines() { "${stream_awk[@]}" -v networks="$(network_names)" -f scripts/demo/story-lines.awk; }
# The main application's lines, and those of the instances that the agent starts (they
# write to one file; those in background mode mark their lines).
main_app_lines() { "${stream_awk[@]}" -v label="$1" -f scripts/demo/main-app-lines.awk; }
# What the outside services served; their closing count is told in the summary instead.
outside_lines() { "${stream_awk[@]}" '!/^outside services served / { print "[outside] " $0 }'; }
# The session as the main application's double plays it here. Before a step's heading it
# gives what the step before caused a second to reach the terminal: the agent's story
# comes from polling its log. After each line it prints itself it waits until the
# terminal shows that line, so that the line comes before what the step causes.
session_lines() {
  "${stream_awk[@]}" '/^echo == / { print "sleep 1" }
    { print }
    /^echo / { print "wait-line /var/log/session.log 10 [main app] " substr($0, 6) }' \
    scripts/demo/session.txt
}
# Waits until the terminal showed a line holding `text`.
wait_for_line() {
  local text=$1
  for _ in $(seq 100); do
    grep -qF -- "$text" "$session_log" && return 0
    sleep 0.1
  done
  return 1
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

if [ -x "$outside_services" ]; then
  echo "Starting the loopback outside services (remote configuration, telemetry collector," \
    "captive-portal check, messaging pages)."
  # As the user who installed the product: they point the installed bundle at themselves,
  # and hand what they write under the root to its owner.
  setsid "$outside_services" --root "$root" \
    > >(tee -a "$outside_log" | outside_lines | keep) 2>&1 &
  outside_pid=$!
  pids+=("$outside_pid")
  for _ in $(seq 100); do
    [ -e "$root/var/run/outside-services.ready" ] && break
    kill -0 "$outside_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -e "$root/var/run/outside-services.ready" ]; then
    echo "The outside services did not start; the session goes on without them." >&2
    outside_pid=
  fi
else
  echo "No loopback outside services in this build ($outside_services): the agent's" \
    "outside services stay unreachable, so its captive-portal check waits up to 45 s."
fi

setsid "$root/usr/sbin/warrend" \
  > >(tee -a "$root/var/log/warrend.log" | label daemon | keep) 2>&1 &
pids+=($!)
wait_for Warrend "$product/run/service.sock"
echo "[daemon] Warrend serves $product/run/service.sock" | keep
setsid tail -s 0.2 -n +1 -F "$hub_log" 2>/dev/null > >(label daemon | keep) &
pids+=($!)

setsid tail -s 0.2 -n +1 -F "$launched" 2>/dev/null > >(main_app_lines "main app, launched" | keep) &
pids+=($!)
# The agent logs in the container of the group its settings suite names.
log_group=$(sed -n '/<key>SuiteName<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p;q}' \
  "$root/Applications/VYR! Tulnet.app/Contents/Library/LoginItems/Quillet.app/Contents/Info.plist")
agent_log="$HOME/Library/Group Containers/$log_group/application.log"
setsid tail -s 0.2 -n +1 -F "$agent_log" 2>/dev/null > >(story_lines | keep) &
pids+=($!)
MAIN_APP_DOUBLE_OUTPUT=$launched setsid "${as_demo_user[@]}" "$agent" \
  > >(tee -a "$root/var/log/agent-output.log" | agent_lines | keep) 2>&1 &
pids+=($!)
agent_pid=$!
wait_for Quillet "$XDG_RUNTIME_DIR/vyrtulnet-xpc/Quillet"
# The agent's start-up lines come before the first step: the last of them names the
# network it found.
wait_for_line "networks now: " ||
  echo "The agent's log ($agent_log) named no network within 10 s: its lines are missing" \
    "from this session's story." | keep

session_started=$SECONDS
"${as_demo_user[@]}" "$main_app" < <(session_lines) > >(main_app_lines "main app" | keep) 2>&1 ||
  status=$?
# The main application ends once the agent closed its link: the agent has then quit, or
# is about to, and is told as waited for only while it still runs (not as a zombie that
# only waits to be reaped).
agent_state=$(sed -n 's/.*) \(.\).*/\1/p' "/proc/$agent_pid/stat" 2>/dev/null || true)
if [ -n "$agent_state" ] && [ "$agent_state" != Z ]; then
  echo "Waiting for the agent to quit: it winds its services down first (up to 15 s)."
fi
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
session_ended=$SECONDS
if [ -n "$outside_pid" ]; then
  kill -TERM "$outside_pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$outside_pid" 2>/dev/null || break; sleep 0.1; done
fi
sleep 0.2

# The closing summary: the steps of the session file that were reached and passed.
steps=$(grep -c '^echo == ' scripts/demo/session.txt)
reached=$(grep -c '^\[main app\] == ' "$session_log" || true)
passed=$reached
[ "$status" -eq 0 ] || passed=$((reached > 0 ? reached - 1 : 0))
echo
if [ "$status" -eq 0 ]; then
  echo "Session passed: $passed of $steps steps in $((session_ended - session_started)) s" \
    "($((SECONDS - started)) s in all, $((built_at - started)) s of it building)."
else
  echo "Session FAILED (status $status): $passed of $steps steps passed in" \
    "$((session_ended - session_started)) s."
fi
if [ -n "$outside_pid" ]; then
  summary=$(tail -n 1 "$outside_log")
  echo "Outside services: ${summary#outside services }"
fi
if [ "${VYR_KEEP_DEMO_ROOT:-0}" = 1 ]; then
  echo "The demo root is kept: $root"
else
  echo "The demo root is removed; nothing of the session is left running."
fi
echo "Full logs: $logs/ (application.log is the agent's whole log, developer detail" \
  "included; hub.log the outside scripts', main-app.log the main application's instances')."
summarized=1
exit "$status"
