#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the lab need. Idempotent.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$here/apt-packages.txt")
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  [ "$(id -u)" -eq 0 ] || { echo "setup: run as root to install: ${missing[*]}" >&2; exit 1; }
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The fallback channel's test peer (REALITY entry server, reference client, echo), built offline
# with Debian's Go by its own script, once.
peers=$here/../build/peers/reality
if [ ! -x "$peers/reality-peer" ]; then
  # shellcheck source=shared-path.sh
  . "$here/shared-path.sh"
  SKIP_TESTS=1 "$(shared_path peers/reality/build.sh)" "$peers"
fi
# Upstream wireguard-go with its offloads, the WireGuard device's benchmark and interop peer, built
# offline by its own script, once.
wg_upstream=$here/../build/peers/wireguard-go-upstream
if [ ! -x "$wg_upstream/wireguard-go-upstream" ]; then
  # shellcheck source=shared-path.sh
  . "$here/shared-path.sh"
  sh "$(shared_path peers/wireguard-go-upstream/build.sh)" "$wg_upstream"
fi
# lwIP's source for the proxy core (no root needed; fetched once)
"$here/lwip-source.sh"

# The tests' independent ML-KEM: node's `mlkem` package, installed once into the build tree.
# Debian's nodejs and npm only where npm is missing: beside another distribution's node they clash.
if ! command -v npm >/dev/null; then
  [ "$(id -u)" -eq 0 ] || { echo "setup: run as root to install: nodejs npm" >&2; exit 1; }
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends nodejs npm
fi
npm_dir=$here/../build/npm
if [ ! -f "$npm_dir/node_modules/mlkem/package.json" ]; then
  npm install --prefix "$npm_dir" --no-audit --no-fund mlkem@2
fi
