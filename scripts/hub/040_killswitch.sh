#!/bin/sh
# Stands in for the outside kill-switch module that the daemon runs: it changes nothing
# on the machine and only logs what it was asked. Whether the block is on is kept under
# the root, so that "active" answers what "activate" and "deactivate" last said.
#   040_killswitch.sh activate | deactivate | active | anchor | updateRemoteServices
set -u
# <root>/Library/Application Support/VyrTulnet/hub/modules
root=$(cd "$(dirname "$0")/../../../../.." && pwd)
log="$root/var/log/hub.log"
state="$root/var/run/killswitch.active"
mkdir -p "$root/var/log" "$root/var/run"
echo "$(date '+%H:%M:%S') kill switch asked: $*" >>"$log"
case "${1:-}" in
  activate) : >"$state" ;;
  deactivate) rm -f "$state" ;;
  active) [ -e "$state" ] ;;
  anchor | updateRemoteServices) ;;
  *) exit 2 ;;
esac
