# The lab's pieces, for scripts/lab.sh and the end-to-end test (sourced, not run).
#
# Before calling lab_up, set:
#   LAB_NAME   prefix of every namespace the lab creates (unique per lab that may run at once)
#   LAB_DIR    a fresh folder for keys, configuration texts, logs and screenshots
#   LAB_BUILD  the build folder
#
# The world it makes:
#   ${LAB_NAME}s  the "server" network namespace: the lab's VPN server on 10.99.0.1:51820 and
#                 its tunnel address 10.77.0.1; the fallback entry server (the REALITY test peer)
#                 on 10.99.0.1:8443, and with the same keys XHTTP on 10.99.0.1:8444 (the
#                 alternative path), with a local TLS 1.3 site as its camouflage target; the far
#                 side's web server (port 80) and name server (10.77.0.1:53, $LAB_PAGE_NAME)
#   ${LAB_NAME}c  the "client" namespace, whose only uplink is the veth to the server (10.99.0.2,
#                 default route through 10.99.0.1). A holder process gives it a mount namespace of
#                 its own (tmpfs on /run and /var/lib, a private /etc/resolv.conf); korvid, the
#                 account-server emulator (on the app's base addresses) and the app run there.
# Every process the lab starts is remembered by PID in $LAB_DIR/pids and ended by lab_down.

LAB_SERVER_IP=10.99.0.1
LAB_CLIENT_IP=10.99.0.2
LAB_TUNNEL_SERVER=10.77.0.1
LAB_TUNNEL_CLIENT=10.77.0.2
LAB_VPN_PORT=51820
LAB_FALLBACK_PORT=8443
LAB_FALLBACK_ALT_PORT=8444
LAB_FALLBACK_ALT_PATH=/xh
LAB_FALLBACK_SNI=www.example.test
LAB_PAGE_NAME=page.lab.test
# The operator's server as the app would reach it from the client: the account-server emulator,
# which runs beside the app, judges "through the tunnel" by the route to it (nothing is sent).
LAB_OPERATOR_IP=10.98.0.1

lab_log() { echo "lab: $*" >&2; }

lab_find() {  # the first executable or file called $1 in the build folder, never a test fake
  find "$LAB_BUILD" -name "$1" \( -type f -o -type l \) -not -path '*/CMakeFiles/*' -not -path '*/testing/*' 2>/dev/null |
    head -n1
}

# The independent test peers scripts/setup.sh builds, beside the main build folder.
lab_peer() {  # the peer program $1 of the REALITY test peer
  local dir=${LAB_PEERS:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/peers}
  [ -x "$dir/reality/$1" ] && echo "$dir/reality/$1"
}

lab_remember() { echo "$1" >>"$LAB_DIR/pids"; }

# Ends what a lab of this name left behind: processes inside its namespaces, then the namespaces.
lab_clear_leftovers() {
  local ns pid
  for ns in "${LAB_NAME}c" "${LAB_NAME}s"; do
    [ -e "/run/netns/$ns" ] || continue
    [ "${1:-}" = quiet ] || lab_log "removing the leftover namespace $ns"
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
    sleep 0.3
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
}

lab_down() {
  local pid
  if [ -f "$LAB_DIR/pids" ]; then
    # Newest first: the app and korvid before the emulator and the VPN server.
    for pid in $(tac "$LAB_DIR/pids"); do kill "$pid" 2>/dev/null || true; done
    for pid in $(tac "$LAB_DIR/pids"); do
      for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    done
    rm -f "$LAB_DIR/pids"
  fi
  lab_clear_leftovers quiet
}

lab_keys() {  # writes $LAB_DIR/{server,client}.{key,pub}
  local side
  for side in server client; do
    (umask 077 && wg genkey >"$LAB_DIR/$side.key")
    wg pubkey <"$LAB_DIR/$side.key" >"$LAB_DIR/$side.pub"
  done
}

# The obfuscation parameters both sides share; empty for a plain WireGuard server.
lab_obfuscation() {
  printf 'Jc = 4\nJmin = 40\nJmax = 70\nS1 = 15\nS2 = 23\nH1 = 1360184229\nH2 = 2004541386\nH3 = 1843208911\nH4 = 1219716422\n'
}

lab_netns() {
  local s="${LAB_NAME}s" c="${LAB_NAME}c"
  ip netns add "$s"
  ip netns add "$c"
  ip -n "$c" link add vlab0 type veth peer name vlab0 netns "$s"
  ip -n "$s" addr add "$LAB_SERVER_IP/24" dev vlab0
  ip -n "$c" addr add "$LAB_CLIENT_IP/24" dev vlab0
  ip -n "$s" link set lo up
  ip -n "$c" link set lo up
  ip -n "$s" link set vlab0 up
  ip -n "$c" link set vlab0 up
  ip -n "$c" route add default via "$LAB_SERVER_IP"
}

# The VPN server: our own device (wgpeer) with obfuscation when it is built, else wireguard-go
# as a plain WireGuard server. Sets LAB_OBFUSCATED.
lab_vpn_server() {
  local s="${LAB_NAME}s" wgpeer
  wgpeer=$(lab_find wgpeer)
  if [ -n "$wgpeer" ]; then
    LAB_OBFUSCATED=1
    {
      printf '[Interface]\nPrivateKey = %s\nListenPort = %s\nAddress = %s/24\n' \
        "$(cat "$LAB_DIR/server.key")" "$LAB_VPN_PORT" "$LAB_TUNNEL_SERVER"
      lab_obfuscation
      printf '\n[Peer]\nPublicKey = %s\nAllowedIPs = %s/32\n' \
        "$(cat "$LAB_DIR/client.pub")" "$LAB_TUNNEL_CLIENT"
    } >"$LAB_DIR/server.conf"
    chmod 600 "$LAB_DIR/server.conf"
    ip netns exec "$s" "$wgpeer" "$LAB_DIR/server.conf" vlabvpn >"$LAB_DIR/wgpeer.log" 2>&1 &
    lab_remember $!
    lab_log "VPN server: wgpeer (obfuscated) on $LAB_SERVER_IP:$LAB_VPN_PORT"
  else
    command -v wireguard-go >/dev/null || { lab_log "no VPN server: neither wgpeer nor wireguard-go"; return 1; }
    LAB_OBFUSCATED=0
    printf '[Interface]\nPrivateKey = %s\nListenPort = %s\n\n[Peer]\nPublicKey = %s\nAllowedIPs = %s/32\n' \
      "$(cat "$LAB_DIR/server.key")" "$LAB_VPN_PORT" "$(cat "$LAB_DIR/client.pub")" \
      "$LAB_TUNNEL_CLIENT" >"$LAB_DIR/server.conf"
    chmod 600 "$LAB_DIR/server.conf"
    ip netns exec "$s" env WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1 wireguard-go -f vlabvpn >"$LAB_DIR/wireguard-go.log" 2>&1 &
    lab_remember $!
    lab_log "VPN server: wireguard-go (plain WireGuard; wgpeer is not built yet) on $LAB_SERVER_IP:$LAB_VPN_PORT"
  fi
  for _ in $(seq 50); do ip -n "$s" link show vlabvpn >/dev/null 2>&1 && break; sleep 0.1; done
  ip -n "$s" link show vlabvpn >/dev/null 2>&1 || { lab_log "the VPN server's adapter did not appear"; return 1; }
  if [ "$LAB_OBFUSCATED" = 0 ]; then
    ip netns exec "$s" wg setconf vlabvpn "$LAB_DIR/server.conf"
  fi
  ip -n "$s" addr replace "$LAB_TUNNEL_SERVER/24" dev vlabvpn
  ip -n "$s" link set vlabvpn up
  # The server's tunnel address answers only through the tunnel, so a ping that answers proves it.
  ip netns exec "$s" nft -f - <<NFT
table inet vlab {
  chain input {
    type filter hook input priority 0; policy accept;
    iifname "vlab0" ip daddr ${LAB_TUNNEL_SERVER%.*}.0/24 drop
  }
}
NFT
}

# The far side's web and name servers, reached through either tunnel.
lab_farside() {
  local bin
  bin=$(lab_find farside)
  [ -n "$bin" ] || { lab_log "farside is not built"; return 1; }
  ip netns exec "${LAB_NAME}s" "$bin" --http 0.0.0.0:80 --dns "$LAB_TUNNEL_SERVER:53" \
    --name "$LAB_PAGE_NAME=$LAB_TUNNEL_SERVER" --name "$(lab_cache VELTRANO_CHECK_HOST)=$LAB_TUNNEL_SERVER" \
    --name "$(lab_check_url_host)=$LAB_TUNNEL_SERVER" >"$LAB_DIR/farside.log" 2>&1 &
  lab_remember $!
}

# The fallback entry server: the REALITY test peer, relaying strangers to a local TLS 1.3 site.
# Writes the fallback description the account server hands out to $LAB_DIR/fallback.json.
lab_fallback_server() {
  local s="${LAB_NAME}s" peer keys uuid
  peer=$(lab_peer reality-peer)
  [ -n "$peer" ] || { lab_log "no fallback entry server: the test peer is not built (scripts/setup.sh)"; return 1; }
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$LAB_DIR/site.key" \
    -out "$LAB_DIR/site.crt" -days 30 -subj "/CN=$LAB_FALLBACK_SNI" \
    -addext "subjectAltName=DNS:$LAB_FALLBACK_SNI" >/dev/null 2>&1
  ip netns exec "$s" openssl s_server -quiet -accept 127.0.0.1:4433 -cert "$LAB_DIR/site.crt" \
    -key "$LAB_DIR/site.key" -www -tls1_3 >"$LAB_DIR/site.log" 2>&1 &
  lab_remember $!
  keys=$("$peer" -genkey)
  uuid=$(cat /proc/sys/kernel/random/uuid)
  ip netns exec "$s" "$peer" -listen "$LAB_SERVER_IP:$LAB_FALLBACK_PORT" \
    -private-key "$(sed -n 's/^private_key: //p' <<<"$keys")" -short-ids ",0123456789abcdef" \
    -server-names "$LAB_FALLBACK_SNI" -target 127.0.0.1:4433 -uuid "$uuid" \
    -xhttp-listen "$LAB_SERVER_IP:$LAB_FALLBACK_ALT_PORT" -xhttp-path "$LAB_FALLBACK_ALT_PATH" \
    >"$LAB_DIR/reality-peer.log" 2>&1 &
  lab_remember $!
  printf '{"host":"%s","port":%s,"pub":"%s","sid":"0123456789abcdef","sni":"%s","id":"%s","alt":{"port":%s,"path":"%s"}}\n' \
    "$LAB_SERVER_IP" "$LAB_FALLBACK_PORT" "$(sed -n 's/^public_key: //p' <<<"$keys")" \
    "$LAB_FALLBACK_SNI" "$uuid" "$LAB_FALLBACK_ALT_PORT" "$LAB_FALLBACK_ALT_PATH" >"$LAB_DIR/fallback.json"
  lab_log "fallback entry server: the REALITY test peer on $LAB_SERVER_IP:$LAB_FALLBACK_PORT, XHTTP on :$LAB_FALLBACK_ALT_PORT"
}

# The configuration text the account server hands the device.
lab_client_conf() {
  {
    printf '[Interface]\nPrivateKey = %s\nAddress = %s/32\nDNS = %s\nMTU = 1380\n' \
      "$(cat "$LAB_DIR/client.key")" "$LAB_TUNNEL_CLIENT" "$LAB_TUNNEL_SERVER"
    [ "$LAB_OBFUSCATED" = 1 ] && lab_obfuscation
    printf '\n[Peer]\nPublicKey = %s\nEndpoint = %s:%s\nAllowedIPs = 0.0.0.0/0\nPersistentKeepalive = 25\n' \
      "$(cat "$LAB_DIR/server.pub")" "$LAB_SERVER_IP" "$LAB_VPN_PORT"
  } >"$LAB_DIR/client.conf"
  chmod 600 "$LAB_DIR/client.conf"
}

# The holder of the client's mount namespace; every client process joins it with lab_in_client.
lab_client_root() {
  ip netns exec "${LAB_NAME}c" unshare -m --propagation private sh -c '
    mount -t tmpfs -o mode=0755 tmpfs /run &&
    mount -t tmpfs -o mode=0755 tmpfs /var/lib &&
    echo "nameserver '"$LAB_TUNNEL_SERVER"'" >/run/lab-resolv.conf &&
    mount --bind /run/lab-resolv.conf /etc/resolv.conf &&
    touch /run/lab-ready && exec sleep infinity' &
  LAB_HOLDER=$!
  lab_remember "$LAB_HOLDER"
  for _ in $(seq 50); do nsenter -t "$LAB_HOLDER" -m test -e /run/lab-ready 2>/dev/null && return 0; sleep 0.1; done
  lab_log "the client's mount namespace did not come up"
  return 1
}

# Runs a command in the client's namespaces (in the background, call nsenter itself, so that $!
# is the command's own PID).
lab_in_client() { nsenter -t "$LAB_HOLDER" -m -n "$@"; }

# host:port of a base URL "http://IPV4:PORT"; an address other than loopback is put on the
# client's loopback, so the emulator can own it there.
lab_listen_of() {
  local url=$1 hostport host
  hostport=${url#http://}
  hostport=${hostport%%/*}
  host=${hostport%:*}
  if ! [[ "$url" =~ ^http://[0-9.]+:[0-9]+/?$ ]]; then
    lab_log "the app's account-server address $url is not http://IPV4:PORT; configure the build with -DVELTRANO_ACCOUNT_BASE=http://127.0.0.1:18080"
    return 1
  fi
  [[ "$host" == 127.* ]] || ip -n "${LAB_NAME}c" addr add "$host/32" dev lo 2>/dev/null || true
  echo "$hostport"
}

# The app's two account-server base URLs, as the build set them.
lab_account_urls() {
  local key value urls=()
  for key in VELTRANO_ACCOUNT_BASE VELTRANO_BOT_BASE; do
    value=$(sed -n "s/^$key:[A-Z]*=//p" "$LAB_BUILD/CMakeCache.txt" 2>/dev/null)
    [ -n "$value" ] && urls+=("$value")
  done
  ((${#urls[@]})) || urls=(http://127.0.0.1:18080 http://127.0.0.1:18081)
  echo "${urls[@]}"
}

lab_account_server() {
  local bin listen=() url hp
  bin=$(lab_find account_server)
  [ -n "$bin" ] || { lab_log "account_server is not built"; return 1; }
  for url in $(lab_account_urls); do
    hp=$(lab_listen_of "$url") || return 1
    listen+=(--listen "$hp")
  done
  nsenter -t "$LAB_HOLDER" -m -n "$bin" "${listen[@]}" --conf "$LAB_DIR/client.conf" --ports "$LAB_VPN_PORT" \
    --fb "$LAB_DIR/fallback.json" --vpn-net "${LAB_TUNNEL_CLIENT%.*}.0/24" --invite-file "$LAB_DIR/invite" \
    --route-probe "$LAB_OPERATOR_IP" \
    >"$LAB_DIR/account_server.log" 2>&1 &
  lab_remember $!
  for _ in $(seq 50); do [ -s "$LAB_DIR/invite" ] && break; sleep 0.1; done
  [ -s "$LAB_DIR/invite" ] || { lab_log "the account server did not start:"; cat "$LAB_DIR/account_server.log" >&2; return 1; }
  LAB_INVITE=$(cat "$LAB_DIR/invite")
}

# korvid in the client namespace; LAB_KORVID is its PID.
lab_korvid() {
  local bin
  bin=$(lab_find korvid)
  [ -n "$bin" ] || { lab_log "korvid is not built"; return 1; }
  # the fallback channel's liveness probe asks the far side's web server
  nsenter -t "$LAB_HOLDER" -m -n env VELTRANO_CHECK_URL="http://$LAB_TUNNEL_SERVER/generate_204" \
    "$bin" run >>"$LAB_DIR/korvid.log" 2>&1 &
  LAB_KORVID=$!
  lab_remember "$LAB_KORVID"
  for _ in $(seq 50); do lab_in_client test -S /run/veltrano.sock && return 0; sleep 0.1; done
  lab_log "korvid does not serve /run/veltrano.sock:"
  cat "$LAB_DIR/korvid.log" >&2
  return 1
}

# Environment of the app: a home of the lab's own, so nothing of the user's settings is touched.
lab_app_env() {
  mkdir -p "$LAB_DIR/home"
  echo env HOME="$LAB_DIR/home" XDG_CONFIG_HOME="$LAB_DIR/home/.config" \
    XDG_DATA_HOME="$LAB_DIR/home/.local/share" XDG_CACHE_HOME="$LAB_DIR/home/.cache" \
    XDG_RUNTIME_DIR="$LAB_DIR/home/run" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
}

# The programs laid out as an installation: the host, the bridge library beside it (the app opens
# it from the host's folder) and the data folder.
lab_install() {
  local dir="$LAB_DIR/install" program
  mkdir -p "$dir"
  for program in veltrano veltrano_drive libzerv.so; do
    [ -n "$(lab_find "$program")" ] && cp -L "$(lab_find "$program")" "$dir/"
  done
  [ -e "$dir/data" ] || ln -s "$(dirname "$(lab_find app.so)")" "$dir/data"
  echo "$dir"
}

# The app offscreen under the driver, as a coprocess: lab_drive COMMAND prints its answer and
# fails unless it begins with "ok".
lab_start_driver() {
  local dir
  if [ -z "$(lab_find veltrano_drive)" ] || [ -z "$(lab_find app.so)" ]; then
    lab_log "the app or its driver is not built"
    return 1
  fi
  dir=$(lab_install)
  mkdir -p "$LAB_DIR/home/run" && chmod 700 "$LAB_DIR/home/run"
  # shellcheck disable=SC2046
  coproc LAB_APP {
    exec nsenter -t "$LAB_HOLDER" -m -n $(lab_app_env) QT_QPA_PLATFORM=offscreen \
      "$dir/veltrano_drive" "$dir/data" 2>>"$LAB_DIR/app.log"
  }
  lab_remember "$LAB_APP_PID"
}

lab_drive() {
  local line answer="fail the app ended (see $LAB_DIR/app.log)"
  echo "$*" >&"${LAB_APP[1]}"
  while IFS= read -r line <&"${LAB_APP[0]}"; do
    if [[ "$line" == "drive: "* ]]; then answer=${line#drive: }; break; fi
    echo "$line" >>"$LAB_DIR/app.log"  # the app's own debug lines
  done
  if [[ "$answer" == ok* ]]; then
    echo "$answer"
  else
    lab_log "app: $* -> $answer"
    return 1
  fi
}

lab_ping_tunnel() { lab_in_client ping -c 1 -W 2 "$LAB_TUNNEL_SERVER"; }
# A packet outside the tunnel: to the VPN server's own address, which only korvid may reach.
lab_ping_outside() { lab_in_client ping -c 1 -W 1 "$LAB_SERVER_IP" >/dev/null 2>&1; }
lab_outside_blocked() { ! lab_ping_outside; }
# UDP from the client's uplink dropped at the server: the WireGuard tunnel goes dark.
lab_block_udp() {
  ip netns exec "${LAB_NAME}s" nft -f - <<NFT
table inet vlabudp {
  chain input {
    type filter hook prerouting priority -400; policy accept;
    iifname "vlab0" meta l4proto udp drop
  }
}
NFT
}
lab_unblock_udp() { ip netns exec "${LAB_NAME}s" nft delete table inet vlabudp; }
# TCP from the client's uplink to one of the entry server's ports dropped, and all such blocks
# lifted.
lab_block_tcp_port() {
  ip netns exec "${LAB_NAME}s" nft -f - <<NFT
table inet vlabtcp {
  chain input {
    type filter hook prerouting priority -400; policy accept;
    iifname "vlab0" tcp dport $1 drop
  }
}
NFT
}
lab_unblock_tcp_ports() { ip netns exec "${LAB_NAME}s" nft delete table inet vlabtcp; }
# The first line of the service's statistics: "mode=fb" on the fallback channel, "mode=fb2" on its
# alternative path.
lab_mode() {
  local probe
  probe=$(lab_find korvid_probe)
  [ -n "$probe" ] && lab_in_client "$probe" stats | head -n1
}
# A page and a name from the far side, through whichever tunnel runs.
lab_fetch_page() { lab_in_client curl -s --max-time 10 "http://$LAB_TUNNEL_SERVER/"; }
lab_resolve_page() { lab_in_client getent ahostsv4 "$LAB_PAGE_NAME" | head -n1; }

lab_tunnel_routes() { lab_in_client ip route show | grep -E '^(0\.0\.0\.0/1|128\.0\.0\.0/1)' || true; }

# Everything but the app: namespaces, keys, VPN server, configuration text, emulator, and korvid
# when it is built (LAB_KORVID stays empty otherwise).
lab_up() {
  mkdir -p "$LAB_DIR"
  lab_clear_leftovers
  LAB_KORVID=
  lab_keys &&
    lab_netns &&
    lab_vpn_server &&
    lab_farside &&
    lab_fallback_server &&
    lab_client_conf &&
    lab_client_root &&
    lab_account_server || return 1
  if [ -n "$(lab_find korvid)" ]; then
    lab_korvid
  else
    lab_log "korvid is not built yet: the app can sign in but not connect"
  fi
}

# Sign-in with the invite code, up to the main screen with access.
lab_session_sign_in() {
  lab_drive wait Вход 30 >/dev/null &&
    lab_drive part SegmentedControl 2 3 >/dev/null &&  # the tab «Код»
    lab_drive type "XXXXXXXX|$LAB_INVITE" >/dev/null &&
    lab_drive click Войти >/dev/null &&
    lab_drive wait "Нажмите, чтобы подключиться" 20
}

# A setting of the build ($1), as its cache holds it.
lab_cache() { sed -n "s/^$1:[A-Z]*=//p" "$LAB_BUILD/CMakeCache.txt" 2>/dev/null; }
# The connection check's public name and its connectivity-check address are the build's real
# ones: the far side's name server answers both names with itself, its web server answers 204.
lab_check_url_host() {
  local url
  url=$(lab_cache VELTRANO_CHECK_URL)
  url=${url#*://}
  echo "${url%%[:/]*}"
}

# Traffic to the operator's server leaves beside the tunnel / through it again.
lab_bypass_tunnel() { ip -n "${LAB_NAME}c" route add "$LAB_OPERATOR_IP/32" via "$LAB_SERVER_IP"; }
lab_end_bypass() { ip -n "${LAB_NAME}c" route del "$LAB_OPERATOR_IP/32"; }
# The client's uplink down / up again (its default route with it).
lab_uplink_down() { ip -n "${LAB_NAME}c" link set vlab0 down; }
lab_uplink_up() {
  ip -n "${LAB_NAME}c" link set vlab0 up &&
    ip -n "${LAB_NAME}c" route replace default via "$LAB_SERVER_IP"
}

# The connection check opened from the help screen: waits for each of the texts after the first
# argument, saves the picture $1 and goes back to the main screen.
lab_session_check() {
  local shot=$1 text
  shift
  lab_drive click Помощь >/dev/null && lab_drive click "Проверить связь" >/dev/null || return 1
  for text in "$@"; do lab_drive wait "$text" 40 >/dev/null || return 1; done
  lab_drive shot "$shot" >/dev/null && lab_drive click Назад >/dev/null
}

# A message to support from the help screen: the text $1, the picture $2.
lab_session_support() {
  lab_drive click Помощь >/dev/null &&
    lab_drive type "Что случилось? Например: не открываются каналы|$1" >/dev/null &&
    lab_drive click Отправить >/dev/null &&
    lab_drive wait "Отправлено." 20 >/dev/null &&
    lab_drive shot "$2" >/dev/null &&
    lab_drive click Назад >/dev/null
}

# The support tickets the account server holds, as JSON.
lab_tickets() {
  local base
  base=$(lab_account_urls)
  lab_in_client curl -s --max-time 5 "${base%% *}/lab/state" | python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin)["tickets"], ensure_ascii=False))'
}

lab_seconds_since() { echo "$(( $(date +%s%N) / 1000000 - $1 ))" | awk '{printf "%.1f", $1 / 1000}'; }
lab_now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
