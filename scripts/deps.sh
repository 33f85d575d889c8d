#!/usr/bin/env bash
# Installs what building (and, with "test", testing) TORVEK needs on Debian 12. As root it runs
# apt-get; otherwise it prints the apt-get command to run.
set -euo pipefail

# dpkg-dev and file: `make deb` (CPack finds the run-time dependencies with dpkg-shlibdeps).
packages=(build-essential cmake pkg-config libsdl2-dev libcli11-dev nlohmann-json3-dev libsndfile1-dev libcairo2-dev
          libvorbis-dev dpkg-dev file)
if [[ "${1:-}" == "test" ]]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev tmux clang libclang-rt-14-dev librsvg2-bin
             sox libsox-fmt-all sndfile-programs ffmpeg openmpt123 freepats attr python3
             timidity fluidsynth polyphone jq groff-base man-db fakeroot dpkg-dev file strace
             lintian awesfx wildmidi fluid-soundfont-gm musescore-general-soundfont-small)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

cmd=(apt-get install -y --no-install-recommends "${missing[@]}")
if [[ $(id -u) -eq 0 ]]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  "${cmd[@]}"
else
  echo "Missing packages. Run as root:" >&2
  echo "  apt-get update && ${cmd[*]}" >&2
  exit 1
fi
