#!/bin/sh
# Stands in for the outside uninstall script that the daemon runs: it removes nothing
# and only logs that it was asked.
set -u
# <root>/Library/Application Support/VyrTulnet/hub
root=$(cd "$(dirname "$0")/../../../.." && pwd)
mkdir -p "$root/var/log"
echo "$(date '+%H:%M:%S') uninstall asked" >>"$root/var/log/hub.log"
