#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, idempotently, and makes a JUCE 8 source
# tree available. Prints the JUCE folder on its last line of standard output.
#
#   scripts/setup.sh [--tests]
#
# JUCE: Debian's source package from the trixie suite, fetched with apt-get source through a private
# apt configuration (the mirror is read from this machine's own apt sources), unpacked with
# dpkg-source -x (which applies Debian's patches: system zlib, libpng and libjpeg) into a cache folder
# outside the source tree. VEYRA_JUCE_DIR (or -DVEYRA_JUCE_DIR=... at configure time) names a JUCE 8
# tree of your own instead.
set -euo pipefail

want_tests=0
[ "${1:-}" = "--tests" ] && want_tests=1
here=$(cd "$(dirname "$0")/.." && pwd)
say() { echo "setup: $*" >&2; }

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# ---------------------------------------------------------------- apt packages
build_pkgs=(build-essential cmake ninja-build pkg-config dpkg-dev
  libasound2-dev libfreetype-dev libfontconfig1-dev libcurl4-gnutls-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxrender-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev zlib1g-dev libpng-dev libjpeg-dev ccache python3 libbenchmark-dev)
test_pkgs=(libgtest-dev libgmock-dev googletest libbenchmark-dev libebur128-dev
  xvfb xauth x11-utils xdotool imagemagick chromium)

pkgs=("${build_pkgs[@]}")
[ "$want_tests" -eq 1 ] && pkgs+=("${test_pkgs[@]}")
# A Node.js that came from elsewhere ships its own npm and conflicts with Debian's npm package.
command -v node >/dev/null 2>&1 || pkgs+=(nodejs)
command -v npm >/dev/null 2>&1 || pkgs+=(npm)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq >&2
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
else
  say "apt packages: all present"
fi

# ---------------------------------------------------------------- npm (fonts, page test driver)
if [ ! -d "$here/node_modules/@fontsource/italiana" ] || { [ "$want_tests" -eq 1 ] && [ ! -d "$here/node_modules/playwright-core" ]; }; then
  say "npm ci"
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error >&2)
else
  say "npm packages: present"
fi

# ---------------------------------------------------------------- JUCE
juce_version=8.0.6+ds-2
cache=${XDG_CACHE_HOME:-$HOME/.cache}/veyra
juce_dir=${VEYRA_JUCE_DIR:-$cache/juce-$juce_version}

if [ ! -f "$juce_dir/CMakeLists.txt" ]; then
  [ -n "${VEYRA_JUCE_DIR:-}" ] && { say "VEYRA_JUCE_DIR=$VEYRA_JUCE_DIR holds no JUCE tree"; exit 1; }
  mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  [ -n "$mirror" ] || mirror=$(awk '$1=="deb" && $0 !~ /security/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
  [ -n "$mirror" ] || { say "cannot read a Debian mirror from /etc/apt/sources*"; exit 1; }
  apt_root=$cache/apt
  mkdir -p "$apt_root/lists/partial" "$apt_root/cache/archives/partial" "$cache/src"
  echo "deb-src $mirror trixie main" > "$apt_root/sources.list"
  apt_opts=(-o "Dir::Etc::sourcelist=$apt_root/sources.list" -o "Dir::Etc::sourceparts=-"
    -o "Dir::State::Lists=$apt_root/lists" -o "Dir::Cache=$apt_root/cache" -o "APT::Get::List-Cleanup=0")
  say "fetching JUCE $juce_version source package from trixie"
  apt-get "${apt_opts[@]}" update -qq >&2
  dl=$(mktemp -d "$cache/src/dl.XXXXXX")
  if ! (cd "$dl" && apt-get "${apt_opts[@]}" source --download-only -qq "juce=$juce_version" >&2); then
    newest=$(apt-cache "${apt_opts[@]}" showsrc juce 2>/dev/null | awk '/^Version: 8\.0\./ {print $2}' | sort -V | tail -n 1)
    [ -n "$newest" ] || { say "no JUCE 8.0.x source package found in trixie"; exit 1; }
    say "JUCE $juce_version has left the mirror; using $newest"
    (cd "$dl" && apt-get "${apt_opts[@]}" source --download-only -qq "juce=$newest" >&2)
  fi
  rm -rf "$juce_dir.tmp"
  # apt has checked the files against the archive's signed index; the .dsc's own inline signature
  # cannot be checked without debian-keyring, so dpkg-source's warning about it is expected.
  (cd "$dl" && dpkg-source --no-check -x ./*.dsc "$juce_dir.tmp" >&2)
  mv "$juce_dir.tmp" "$juce_dir"
  rm -rf "$dl"
fi
say "JUCE at $juce_dir"
echo "$juce_dir"
