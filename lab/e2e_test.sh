#!/usr/bin/env bash
# End to end: the real app offscreen, the bridge, korvid in the client namespace, the emulator
# and the lab's VPN server. Exit 77 (skipped) without root or while a piece is not built.
#   e2e_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root (mount and network namespaces); CI runs it as root"

if [ -z "${LAB_E2E_PRIVATE:-}" ]; then
  # A mount namespace of its own: /run (and so the namespaces' names) and /var/lib vanish with it.
  exec unshare -m --propagation private env LAB_E2E_PRIVATE=1 "$0" "$@"
fi
mount -t tmpfs -o mode=0755 tmpfs /run && mount -t tmpfs -o mode=0755 tmpfs /var/lib || exit 1

LAB_BUILD=$1
LAB_NAME=vlab$$-
LAB_DIR=$(mktemp -d /tmp/veltrano-e2e.XXXXXX)
# shellcheck source=lab.bash
source "$here/lab.bash"
for piece in account_server korvid libzerv.so app.so veltrano_drive; do
  [ -n "$(lab_find "$piece")" ] || skip "$piece is not built yet"
done

failed=0
check() {  # description, command...
  local what=$1
  shift
  if "$@" >/dev/null; then echo "ok: $what"; else echo "FAILED: $what"; failed=1; return 1; fi
}
finish() {
  lab_down
  if [ "$failed" = 0 ]; then rm -rf "$LAB_DIR"; else echo "logs kept in $LAB_DIR"; fi
}
trap finish EXIT
started=$(lab_now_ms)

lab_up || { echo "FAILED: the lab did not come up"; failed=1; exit 1; }
lab_start_driver || { failed=1; exit 1; }
check "signed in with the invite code" lab_session_sign_in || exit 1

check "connect button pressed" lab_drive click ПОДКЛЮЧИТЬСЯ
t0=$(lab_now_ms)
check "\"Подключено\" within 10 s" lab_drive wait Подключено 10 || exit 1
echo "connected in $(lab_seconds_since "$t0") s"
check "a ping through the tunnel answers" lab_ping_tunnel
check "the kill switch blocks a packet outside the tunnel" lab_outside_blocked

check "disconnect button pressed" lab_drive click ОТКЛЮЧИТЬ
check "\"Отключено\" after disconnecting" lab_drive wait Отключено 10
check "the tunnel's routes are gone" test -z "$(lab_tunnel_routes)"
check "a packet outside the tunnel passes again" lab_ping_outside

check "connect pressed again" lab_drive click ПОДКЛЮЧИТЬСЯ
check "\"Подключено\" again" lab_drive wait Подключено 10
# A restart of the service while the tunnel is wanted: it comes back without a press.
kill "$LAB_KORVID"
for _ in $(seq 50); do kill -0 "$LAB_KORVID" 2>/dev/null || break; sleep 0.1; done
check "the app sees the service gone" lab_drive wait Отключено 10
check "korvid started again" lab_korvid
t0=$(lab_now_ms)
check "\"Подключено\" again without a press" lab_drive wait Подключено 20
echo "back in $(lab_seconds_since "$t0") s after the restart"
check "a ping through the restored tunnel answers" lab_ping_tunnel
lab_drive quit >/dev/null
echo "end-to-end run took $(lab_seconds_since "$started") s"
exit "$failed"
