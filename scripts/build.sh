#!/usr/bin/env bash
# Configures and builds one build folder.  scripts/build.sh BUILD_DIR [extra cmake -D options...]
# Reuses an existing configuration; the JUCE tree comes from scripts/setup.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$1; shift
juce=${VEYRA_JUCE_DIR:-$(bash "$here/scripts/setup.sh" ${VEYRA_SETUP_FLAGS:-} | tail -n 1)}
export CCACHE_BASEDIR=$here
jobs=${VEYRA_JOBS:-$(nproc)}

gen=()
command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "build: configuring $build" >&2
  cmake -S "$here" -B "$build" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release -DVEYRA_JUCE_DIR="$juce" "$@" >&2
else
  cmake "$build" -DVEYRA_JUCE_DIR="$juce" "$@" >/dev/null
fi
echo "build: building $build" >&2
cmake --build "$build" --parallel "$jobs"
