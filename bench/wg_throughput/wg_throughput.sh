#!/usr/bin/env bash
# TCP throughput through a wgpeer pair and through a wireguard-go pair between two network
# namespaces, measured side by side: 1 and 4 streams, both directions, CPU time of both peers
# per gigabyte moved, and the peers' peak RSS. Usage: wg_throughput WGPEER [SECONDS]
set -euo pipefail
wgpeer=$1
secs=${2:-8}
[ "$(id -u)" -eq 0 ] || { echo "wg_throughput: needs root (network namespaces)" >&2; exit 1; }
for tool in wireguard-go wg iperf3 python3; do
  command -v "$tool" >/dev/null || { echo "wg_throughput: needs $tool" >&2; exit 1; }
done

t=$$
nsA=wbA$t nsB=wbB$t
dir=$(mktemp -d)
pids=()
stop_peers() {
  for p in "${pids[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  pids=()
}
cleanup() {
  stop_peers
  ip netns del "$nsA" 2>/dev/null || true
  ip netns del "$nsB" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

ip netns add "$nsA"
ip netns add "$nsB"
ip link add vwa$t netns "$nsA" type veth peer name vwb$t netns "$nsB"
ip -n "$nsA" addr add 192.168.88.1/24 dev vwa$t
ip -n "$nsB" addr add 192.168.88.2/24 dev vwb$t
for ns in "$nsA" "$nsB"; do ip -n "$ns" link set lo up; done
ip -n "$nsA" link set vwa$t up
ip -n "$nsB" link set vwb$t up

keyA=$(wg genkey) keyB=$(wg genkey)
pubA=$(echo "$keyA" | wg pubkey) pubB=$(echo "$keyB" | wg pubkey)
echo "$keyA" >"$dir/a.key"
echo "$keyB" >"$dir/b.key"

wait_link() { for _ in $(seq 100); do ip -n "$1" link show "$2" >/dev/null 2>&1 && return 0; sleep 0.05; done; return 1; }

# a wgpeer configuration: file, own key, port, address, the peer's key and address, [endpoint]
write_conf() {
  {
    printf '[Interface]\nPrivateKey = %s\nListenPort = %s\nAddress = %s/24\nMTU = 1420\n' "$2" "$3" "$4"
    printf '[Peer]\nPublicKey = %s\nAllowedIPs = %s/32\n' "$5" "$6"
    [ -z "${7:-}" ] || printf 'Endpoint = %s\n' "$7"
  } >"$1"
}

start_ours() {
  write_conf "$dir/a.conf" "$keyA" 51820 10.88.0.1 "$pubB" 10.88.0.2 192.168.88.2:51821
  write_conf "$dir/b.conf" "$keyB" 51821 10.88.0.2 "$pubA" 10.88.0.1
  ip netns exec "$nsB" "$wgpeer" "$dir/b.conf" wpb$t 2>/dev/null & pids+=($!)
  ip netns exec "$nsA" "$wgpeer" "$dir/a.conf" wpa$t 2>/dev/null & pids+=($!)
  wait_link "$nsA" wpa$t && wait_link "$nsB" wpb$t
}

start_go() {
  ip netns exec "$nsA" wireguard-go -f wga$t >/dev/null 2>&1 & pids+=($!)
  ip netns exec "$nsB" wireguard-go -f wgb$t >/dev/null 2>&1 & pids+=($!)
  wait_link "$nsA" wga$t && wait_link "$nsB" wgb$t
  sleep 0.2
  ip netns exec "$nsA" wg set wga$t private-key "$dir/a.key" listen-port 51820 \
    peer "$pubB" allowed-ips 10.88.0.2/32 endpoint 192.168.88.2:51821
  ip netns exec "$nsB" wg set wgb$t private-key "$dir/b.key" listen-port 51821 \
    peer "$pubA" allowed-ips 10.88.0.1/32
  ip -n "$nsA" addr add 10.88.0.1/24 dev wga$t
  ip -n "$nsB" addr add 10.88.0.2/24 dev wgb$t
  ip -n "$nsA" link set wga$t mtu 1420 up
  ip -n "$nsB" link set wgb$t mtu 1420 up
}

cpu_ticks() { local s=0; for p in "${pids[@]}"; do s=$((s + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done; echo $s; }
rss_kib() { local out=""; for p in "${pids[@]}"; do out+="$(awk '/VmHWM/ {print $2}' "/proc/$p/status") "; done; echo "$out"; }

declare -A result
measure() {  # kind
  local kind=$1
  ip netns exec "$nsA" ping -c 1 -W 3 10.88.0.2 >/dev/null
  local server
  for streams in 1 4; do
    for direction in send receive; do
      local rev=""; [ "$direction" = receive ] && rev=-R
      ip netns exec "$nsB" iperf3 -s -1 -B 10.88.0.2 >/dev/null 2>&1 & server=$!
      sleep 0.2
      local before; before=$(cpu_ticks)
      local json; json=$(ip netns exec "$nsA" iperf3 -c 10.88.0.2 -t "$secs" -P "$streams" $rev -J)
      local after; after=$(cpu_ticks)
      wait $server 2>/dev/null || true
      read -r mbit bytes < <(python3 -c 'import json,sys; d=json.load(sys.stdin)["end"]["sum_received"]; print(round(d["bits_per_second"]/1e6), d["bytes"])' <<<"$json")
      local hz; hz=$(getconf CLK_TCK)
      local cpu_per_gb; cpu_per_gb=$(python3 -c "print(f'{($after-$before)/$hz/($bytes/1e9):.2f}')")
      result[$kind,$streams,$direction]=$mbit
      printf '%-12s %d stream(s) %-8s %6d Mbit/s  %6s CPU-s/GB\n' "$kind" "$streams" "$direction" "$mbit" "$cpu_per_gb"
    done
  done
  echo "$kind peak RSS (KiB, each peer): $(rss_kib)"
}

start_ours; measure wgpeer; stop_peers
start_go; measure wireguard-go; stop_peers

echo "ratio wgpeer / wireguard-go:"
for streams in 1 4; do
  for direction in send receive; do
    python3 -c "print(f'  $streams stream(s) $direction: {${result[wgpeer,$streams,$direction]}/max(1,${result[wireguard-go,$streams,$direction]}):.2f}')"
  done
done
