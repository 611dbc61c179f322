#!/usr/bin/env bash
# The main job: builds the product and starts the daemon Warrend in the foreground
# under a fresh demo root, so nothing outside that folder is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYR_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target warrend vyr-log

export VYRTULNET_ROOT=${VYRTULNET_ROOT:-$(mktemp -d /tmp/vyrtulnet-demo.XXXXXX)}
# The daemon refuses product folders that others could write into, whatever the mask.
(umask 022 && mkdir -p "$VYRTULNET_ROOT/Library/Application Support/VyrTulnet/run")
# The log tool that the daemon's log export runs.
(umask 022 && mkdir -p "$VYRTULNET_ROOT/usr/bin" && cp "$build/platform/logtool/log" "$VYRTULNET_ROOT/usr/bin/log")
echo "Demo root: $VYRTULNET_ROOT"
echo "Service socket: $VYRTULNET_ROOT/Library/Application Support/VyrTulnet/run/service.sock"
echo "Warrend runs in the foreground; stop it with Ctrl-C."
exec "$build/warrend/warrend"
