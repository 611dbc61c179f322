#!/bin/sh
# Stands in for the product's outside install tool, which the uninstaller Dismantra runs
# with administrator rights beside its own executable: it changes nothing on the machine,
# logs what it was asked and runs the product's uninstall script (itself a stand-in that
# removes nothing). It runs that one script and no other path it is given.
#   install0 <root>/Library/Application Support/VyrTulnet/hub/uninstall.sh --event=<event>
set -u
# <root>/Applications/Dismantra.app/Contents/MacOS
root=$(cd "$(dirname "$0")/../../../.." && pwd)
log="$root/var/log/hub.log"
mkdir -p "$root/var/log"
echo "$(date '+%H:%M:%S') install tool asked (as $(id -un)): $*" >>"$log"
script="$root/Library/Application Support/VyrTulnet/hub/uninstall.sh"
if [ "${1:-}" != "$script" ]; then
  echo "$(date '+%H:%M:%S') install tool: not the product's uninstall script: ${1:-}" >>"$log"
  exit 2
fi
exec "$script" "${2:-}"
