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
status=0
case "${1:-}" in
  # Not ':', whose failed redirection would end sh here, without the line below.
  activate) true >"$state" || status=$? ;;
  deactivate) rm -f "$state" || status=$? ;;
  active) [ -e "$state" ] || status=1 ;;
  anchor | updateRemoteServices) ;;
  *) status=2 ;;
esac
# The line comes once the block is as it was asked to be: whoever reads it finds that
# state already in place.
echo "$(date '+%H:%M:%S') kill switch asked: $*" >>"$log"
exit "$status"
