#!/usr/bin/env bash
# Installs what the build needs, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, warnings as errors, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

# Every tracked C++ source keeps the repository's format.
git ls-files -z '*.h' '*.cpp' '*.cc' | xargs -0 clang-format --dry-run --Werror

build=${VYR_TEST_BUILD_DIR:-build/test}
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVYR_WERROR=ON -DVYR_SANITIZE=ON -DVYR_BENCH=OFF
cmake --build "$build" -j "$jobs"

# Run as root, some tests let other users into the folders they make, as the installer
# does (it sets the same mask for itself); a stricter mask of the caller's would shut
# those users out of the tests' own folders.
umask 022
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
