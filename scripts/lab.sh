#!/usr/bin/env bash
# The main job: installs what is missing, builds, makes the lab (network namespaces, the VPN
# server, the account-server emulator), starts korvid and the app in the client namespace and
# prints the invite code to type. With a display the window opens; without one a scripted
# session runs offscreen (sign in, the settings, connect, ping through the tunnel, disconnect; then UDP blocked on
# the uplink, connect again and see the service move to the fallback channel, a page and a name
# through it; TCP to its plain port blocked too, the move to its alternative path (XHTTP) and,
# with that blocked as well, back to WireGuard; screenshots)
# and the exit status says whether it all worked. Ctrl-C or the end removes the whole lab.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
started=$(date +%s)
"$root/scripts/setup.sh"
[ "$(id -u)" -eq 0 ] || { echo "lab: run as root (it makes network namespaces)" >&2; exit 1; }

export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
# What the lab runs; pieces not in the tree yet are left out and the lab says what is missing.
wanted=(account_server wgpeer farside korvid korvid_probe zerv veltrano app veltrano_drive)
available=$(cmake --build build --target help | sed -n 's/^\([A-Za-z0-9_]*\):.*/\1/p')
targets=()
for t in "${wanted[@]}"; do grep -qx "$t" <<<"$available" && targets+=("$t"); done
cmake --build build -j"${JOBS:-2}" --target "${targets[@]}"

LAB_NAME=vlab-
LAB_BUILD=$root/build
LAB_DIR=${LAB_DIR:-$root/build/lab-run}
rm -rf "$LAB_DIR"
mkdir -p "$LAB_DIR"
# shellcheck source=../lab/lab.bash
source "$root/lab/lab.bash"
trap 'lab_down' EXIT
trap 'exit 130' INT TERM

lab_up
echo
echo "  invite code: $LAB_INVITE   (tab «Код» on the sign-in screen)"
echo "  lab folder:  $LAB_DIR (logs, screenshots)"
base=$(lab_account_urls)
echo "  the bot, the mailbox and the account states (Telegram and e-mail sign-in):"
echo "    nsenter -t $LAB_HOLDER -n curl -s ${base%% *}/lab/state"
echo "    nsenter -t $LAB_HOLDER -n curl -s -d '{\"nonce\":\"...\"}' ${base%% *}/lab/tg/confirm"
echo

if [ -n "${DISPLAY:-}" ] && [ -z "${LAB_OFFSCREEN:-}" ]; then
  xauth=${XAUTHORITY:-$HOME/.Xauthority}
  [ -f "$xauth" ] && cp "$xauth" "$LAB_DIR/Xauthority"
  echo "lab: the window opens; close it or press Ctrl-C to end the lab"
  # shellcheck disable=SC2046
  nsenter -t "$LAB_HOLDER" -m -n $(lab_app_env) DISPLAY="$DISPLAY" \
    XAUTHORITY="$LAB_DIR/Xauthority" QT_QPA_PLATFORM=xcb "$(lab_install)/veltrano" &
  lab_remember $!
  wait $!
  exit 0
fi

echo "lab: no display: a scripted session runs offscreen"
lab_start_driver
step() { echo "lab: $*"; }
step "signing in with the invite code"
lab_session_sign_in >/dev/null
lab_drive shot "$LAB_DIR/1-signed-in.png" >/dev/null
step "opening the settings and choosing ad blocking"
lab_drive click Настройки >/dev/null
lab_drive wait "Версия приложения" 20 >/dev/null
lab_drive part SegmentedControl 1 3 >/dev/null  # the protection modes: «Без рекламы»
lab_drive wait "Сохранено. Подключение обновится само" 20 >/dev/null
lab_drive shot "$LAB_DIR/1-settings.png" >/dev/null
lab_drive click Назад >/dev/null
lab_drive wait "Нажмите, чтобы подключиться" 10 >/dev/null
if [ -z "$LAB_KORVID" ]; then
  echo "lab: signed in; connecting needs korvid, which is not built yet" >&2
  exit 1
fi
step "connecting"
t0=$(lab_now_ms)
lab_drive click ПОДКЛЮЧИТЬСЯ >/dev/null
lab_drive wait Подключено 10 >/dev/null
step "connected in $(lab_seconds_since "$t0") s"
status=$(lab_drive texts)
echo "  the window shows: ${status#ok }"
echo "  the tunnel's status: $(lab_in_client ip -brief address show veltrano)"
lab_ping_tunnel | sed 's/^/  /' 
lab_drive shot "$LAB_DIR/2-connected.png" >/dev/null
step "the connection check while connected, then a message to support"
lab_session_check "$LAB_DIR/2-check.png" "Всё в порядке." ||
  { echo "lab: the connection check did not find all well (see $LAB_DIR/app.log)" >&2; exit 1; }
lab_session_support "lab: the connection check says all is well" "$LAB_DIR/2-support.png" ||
  { echo "lab: the message to support was not sent" >&2; exit 1; }
echo "  the support tickets: $(lab_tickets)"
step "disconnecting"
lab_drive click ОТКЛЮЧИТЬ >/dev/null
lab_drive wait Отключено 10 >/dev/null
lab_drive shot "$LAB_DIR/3-disconnected.png" >/dev/null

step "blocking UDP on the client's uplink and connecting: the service must move to the fallback channel by itself"
lab_block_udp
t0=$(lab_now_ms)
lab_drive click ПОДКЛЮЧИТЬСЯ >/dev/null
for _ in $(seq 120); do [ "$(lab_mode)" = mode=fb ] && break; sleep 1; done
[ "$(lab_mode)" = mode=fb ] || { echo "lab: the service did not move to the fallback channel (see $LAB_DIR/korvid.log)" >&2; exit 1; }
lab_drive wait Подключено 60 >/dev/null
step "on the fallback channel after $(lab_seconds_since "$t0") s (status: $(lab_mode))"
echo "  the tunnel's status: $(lab_in_client ip -brief address show veltrano-tcp)"
page=$(lab_fetch_page) || { echo "lab: no page through the fallback channel" >&2; exit 1; }
echo "  a page through it: $(grep -o '<p>.*' <<<"$page")"
name=$(lab_resolve_page) || { echo "lab: $LAB_PAGE_NAME does not resolve through the fallback channel" >&2; exit 1; }
echo "  a name through it: $name"
lab_drive shot "$LAB_DIR/4-fallback.png" >/dev/null

# the guard waits 90 s of a silent fallback channel before each of the next two moves
step "blocking TCP to the entry server's plain port as well: the service must take the fallback's alternative path"
lab_block_tcp_port "$LAB_FALLBACK_PORT"
t0=$(lab_now_ms)
for _ in $(seq 180); do [ "$(lab_mode)" = mode=fb2 ] && break; sleep 1; done
[ "$(lab_mode)" = mode=fb2 ] || { echo "lab: the service did not take the alternative path (see $LAB_DIR/korvid.log)" >&2; exit 1; }
step "on the alternative path (XHTTP on port $LAB_FALLBACK_ALT_PORT) after $(lab_seconds_since "$t0") s"
page=$(lab_fetch_page) || { echo "lab: no page through the alternative path" >&2; exit 1; }
echo "  a page through it: $(grep -o '<p>.*' <<<"$page")"
name=$(lab_resolve_page) || { echo "lab: $LAB_PAGE_NAME does not resolve through the alternative path" >&2; exit 1; }
echo "  a name through it: $name"
echo "  the entry server's log: $(grep -o 'transport=xhttp result=[a-z]*\|mode=stream-one' "$LAB_DIR/reality-peer.log" | sort -u | tr '\n' ' ')"
lab_drive shot "$LAB_DIR/5-fallback-alt.png" >/dev/null
step "blocking the alternative port too: the service must go back to WireGuard"
lab_block_tcp_port "$LAB_FALLBACK_ALT_PORT"
t0=$(lab_now_ms)
for _ in $(seq 180); do [[ "$(lab_mode)" == mode=fb* ]] || break; sleep 1; done
[[ "$(lab_mode)" != mode=fb* ]] || { echo "lab: the service stayed on the fallback channel (see $LAB_DIR/korvid.log)" >&2; exit 1; }
step "back on WireGuard after $(lab_seconds_since "$t0") s, no fallback for ten minutes"
lab_unblock_tcp_ports
lab_unblock_udp
step "disconnecting"
lab_drive click ОТКЛЮЧИТЬ >/dev/null
lab_drive wait Отключено 10 >/dev/null
lab_drive quit >/dev/null || true
echo "lab: all worked in $(( $(date +%s) - started )) s; screenshots in $LAB_DIR"
