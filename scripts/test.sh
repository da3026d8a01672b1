#!/usr/bin/env bash
# Sets up, builds and runs every test: installs what is missing (apt, JUCE, npm), then
#   1. the engine tests and the shell's text readers (stored state, resource paths) under
#      AddressSanitizer + UndefinedBehaviorSanitizer (build-asan, engine-only configuration);
#   2. the full build and every test (build).
# Ends with ctest's summary of the full run; exits non-zero when anything failed.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export VEYRA_SETUP_FLAGS=--tests
juce=$(bash "$here/scripts/setup.sh" --tests | tail -n 1) || { echo "test: setup failed" >&2; exit 1; }
export VEYRA_JUCE_DIR=$juce
jobs=${VEYRA_JOBS:-$(nproc)}
status=0

asan=${VEYRA_ASAN_DIR:-$here/build-asan}
if bash "$here/scripts/build.sh" "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEYRA_ENGINE_ONLY=ON -DVEYRA_SANITIZE=ON; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$asan" --output-on-failure -j "$jobs" -L 'engine|shell' || status=1
else
  echo "test: the sanitizer build failed" >&2; status=1
fi

build=${VEYRA_BUILD_DIR:-$here/build}
if bash "$here/scripts/build.sh" "$build" -DVEYRA_BUILD_TESTS=ON; then
  ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=1
else
  echo "test: the build failed" >&2; status=1
fi
exit $status
