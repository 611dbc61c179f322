#!/bin/sh
# Stands in for the outside user-init script that the update agent Upwarden runs for each
# line it receives: it changes nothing on the machine and only logs what it was asked.
set -u
# <root>/Library/Application Support/VyrTulnet/hub
root=$(cd "$(dirname "$0")/../../../.." && pwd)
mkdir -p "$root/var/log"
echo "$(date '+%H:%M:%S') user-init asked (as $(id -un)): $*" >>"$root/var/log/hub.log"
