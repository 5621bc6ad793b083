#!/usr/bin/env bash
# TCP throughput through three WireGuard pairs between the same two network namespaces, side by
# side: our wgpeer, upstream wireguard-go (with its TUN and UDP offloads) and Debian's
# wireguard-go. iperf3 with 1 and 4 streams, both directions; the rounds alternate the pairs and
# each column reports the median over the rounds, with the CPU time of both peers per gigabyte,
# TCP retransmits, how busy the whole machine was (both cores) and the peers' peak RSS. Ends with
# the ratios ours / upstream.
# Usage: wg_throughput WGPEER UPSTREAM_WIREGUARD_GO [SECONDS] [ROUNDS]
set -euo pipefail
wgpeer=$1
upstream=$2
secs=${3:-8}
rounds=${4:-3}
[ "$(id -u)" -eq 0 ] || { echo "wg_throughput: needs root (network namespaces)" >&2; exit 1; }
for tool in wireguard-go wg iperf3 python3; do
  command -v "$tool" >/dev/null || { echo "wg_throughput: needs $tool" >&2; exit 1; }
done
[ -x "$upstream" ] || { echo "wg_throughput: no $upstream (scripts/setup.sh builds it)" >&2; exit 1; }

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

start_go() {  # program
  ip netns exec "$nsA" "$1" -f wga$t >/dev/null 2>&1 & pids+=($!)
  ip netns exec "$nsB" "$1" -f wgb$t >/dev/null 2>&1 & pids+=($!)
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

start_pair() {
  case $1 in
    ours) start_ours ;;
    upstream) start_go "$upstream" ;;
    debian) start_go wireguard-go ;;
  esac
}

cpu_ticks() { local s=0; for p in "${pids[@]}"; do s=$((s + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done; echo $s; }
# "busy total" jiffies of the whole machine: how much of both cores a run left idle tells whether
# more threads could help at all
machine_ticks() { awk '/^cpu / {t = 0; for (i = 2; i <= NF; i++) t += $i; print t - $5 - $6, t}' /proc/stat; }
rss_kib() { local m=0; for p in "${pids[@]}"; do m=$(awk -v m=$m '/VmHWM/ {print ($2 > m ? $2 : m)}' "/proc/$p/status"); done; echo $m; }

hz=$(getconf CLK_TCK)
results=$dir/results  # kind streams direction mbit cpu_s_per_gb retransmits busy%; "kind rss KiB"
measure() {  # kind
  local kind=$1 server
  ip netns exec "$nsA" ping -c 1 -W 3 10.88.0.2 >/dev/null
  for streams in 1 4; do
    for direction in send receive; do
      local rev=""; [ "$direction" = receive ] && rev=-R
      ip netns exec "$nsB" iperf3 -s -1 -B 10.88.0.2 >/dev/null 2>&1 & server=$!
      sleep 0.2
      local before; before=$(cpu_ticks)
      local machine_before; machine_before=$(machine_ticks)
      local json; json=$(ip netns exec "$nsA" iperf3 -c 10.88.0.2 -t "$secs" -P "$streams" $rev -J)
      local after; after=$(cpu_ticks)
      local machine_after; machine_after=$(machine_ticks)
      wait $server 2>/dev/null || true
      python3 -c '
import json, sys
kind, streams, direction, ticks, hz, busy0, total0, busy1, total1 = sys.argv[1:]
end = json.load(sys.stdin)["end"]
got = end["sum_received"]
gb = got["bytes"] / 1e9
print(kind, streams, direction, round(got["bits_per_second"] / 1e6),
      f"{int(ticks) / int(hz) / max(gb, 1e-9):.2f}", end["sum_sent"].get("retransmits", 0),
      round(100 * (int(busy1) - int(busy0)) / max(1, int(total1) - int(total0))))
' "$kind" "$streams" "$direction" $((after - before)) "$hz" $machine_before $machine_after \
        <<<"$json" | tee -a "$results"
    done
  done
  echo "$kind rss $(rss_kib)" | tee -a "$results"
}

for round in $(seq "$rounds"); do
  echo "round $round"
  for kind in ours upstream debian; do
    start_pair "$kind"
    measure "$kind"
    stop_peers
  done
done

python3 - "$results" <<'EOF'
import statistics, sys
rows, rss = {}, {}
for line in open(sys.argv[1]):
    f = line.split()
    if f[1] == "rss":
        rss[f[0]] = max(rss.get(f[0], 0), int(f[2]))
    else:
        rows.setdefault((f[0], f[1], f[2]), []).append((int(f[3]), float(f[4]), int(f[5]), int(f[6])))
kinds = ["ours", "upstream", "debian"]
columns = [(s, d) for s in ("1", "4") for d in ("send", "receive")]
med = lambda k, c, i: statistics.median(r[i] for r in rows[(k,) + c])
print(f"\nmedians over the rounds; peak RSS is the larger peer's, largest over the rounds")
print(f"{'':10}" + "".join(f"{s} stream(s) {d:8}".rjust(22) for s, d in columns) + "  peak RSS KiB")
for k in kinds:
    cells = "".join(f"{med(k, c, 0):6.0f} Mb/s {med(k, c, 1):5.2f} s/GB".rjust(22) for c in columns)
    print(f"{k:10}{cells}  {rss[k]:>8}")
    print(f"{'  retr':10}" + "".join(f"{med(k, c, 2):>22.0f}" for c in columns))
    print(f"{'  busy %':10}" + "".join(f"{med(k, c, 3):>22.0f}" for c in columns))
print("\nours / upstream (throughput: higher is better; CPU per GB and RSS: lower is better)")
for c in columns:
    print(f"  {c[0]} stream(s) {c[1]:8} throughput {med('ours', c, 0) / max(1, med('upstream', c, 0)):.2f}"
          f"  CPU/GB {med('ours', c, 1) / max(1e-9, med('upstream', c, 1)):.2f}")
print(f"  peak RSS {rss['ours'] / max(1, rss['upstream']):.2f}")
EOF
