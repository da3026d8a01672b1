#!/usr/bin/env bash
# Sets up, builds and runs the product: installs what is missing, builds the VST3 module and the
# standalone program, installs the module into ~/.vst3 and starts the standalone program.
# Without a display it renders a test signal through the engine instead and prints the engine's report.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VEYRA_BUILD_DIR:-$here/build}

bash "$here/scripts/build.sh" "$build" -DVEYRA_BUILD_TESTS=OFF

bundle=$(find "$build" -type d -name 'Veyra Limit Tova.vst3' -path '*VST3*' | head -n 1)
if [ -n "$bundle" ]; then
  mkdir -p "$HOME/.vst3"
  rm -rf "$HOME/.vst3/Veyra Limit Tova.vst3"
  cp -r "$bundle" "$HOME/.vst3/"
  echo "run: installed $HOME/.vst3/Veyra Limit Tova.vst3"
fi

app=$(find "$build" -type f -name 'Veyra Limit Tova' -path '*Standalone*' -perm -u+x | head -n 1)
if [ -n "${DISPLAY:-}" ] && [ -n "$app" ]; then
  echo "run: starting $app"
  exec "$app"
fi

echo "run: no display; rendering a test signal through the engine instead"
render=$(find "$build" -type f -name veyra-render -perm -u+x | head -n 1)
[ -n "$render" ] || { echo "run: veyra-render was not built" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$tmp/in.wav" <<'PY'
import math, struct, sys, random
rate, n = 48000, 48000 * 3
random.seed(1)
frames = bytearray()
for i in range(n):
    t = i / rate
    kick = math.exp(-((i % 24000) / 2400.0)) * math.sin(2 * math.pi * 55 * t)
    s = 0.6 * kick + 0.25 * math.sin(2 * math.pi * 440 * t) + 0.1 * (random.random() * 2 - 1)
    v = int(max(-1.0, min(1.0, s)) * 32767)
    frames += struct.pack('<hh', v, v)
hdr = b'RIFF' + struct.pack('<I', 36 + len(frames)) + b'WAVEfmt ' + struct.pack('<IHHIIHH', 16, 1, 2, rate, rate * 4, 4, 16)
open(sys.argv[1], 'wb').write(hdr + b'data' + struct.pack('<I', len(frames)) + frames)
PY
"$render" --set gain=12 --set ceiling=-1 --reports 1000 "$tmp/in.wav" "$tmp/out.wav"
