#!/usr/bin/env bash
# The connection check of the real app in the lab's namespaces: all well while connected (and a
# message to support); traffic to the operator's server beside the tunnel; the client's uplink
# down. Exit 77 (skipped) without
# root or while a piece is not built.
#   check_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root (mount and network namespaces); CI runs it as root"

if [ -z "${LAB_CHECK_PRIVATE:-}" ]; then
  # A mount namespace of its own: /run (and so the namespaces' names) and /var/lib vanish with it.
  exec unshare -m --propagation private env LAB_CHECK_PRIVATE=1 "$0" "$@"
fi
mount -t tmpfs -o mode=0755 tmpfs /run && mount -t tmpfs -o mode=0755 tmpfs /var/lib || exit 1

LAB_BUILD=$1
LAB_NAME=vchk$$-
LAB_DIR=$(mktemp -d /tmp/veltrano-check.XXXXXX)
# shellcheck source=lab.bash
source "$here/lab.bash"
for piece in account_server farside korvid libzerv.so app.so veltrano_drive; do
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

lab_up || { echo "FAILED: the lab did not come up"; failed=1; exit 1; }
lab_start_driver || { failed=1; exit 1; }
check "signed in with the invite code" lab_session_sign_in || exit 1
check "connected" lab_drive click ПОДКЛЮЧИТЬСЯ
check "\"Подключено\" within 10 s" lab_drive wait Подключено 10 || exit 1

check "all well while connected" \
  lab_session_check "$LAB_DIR/check-ok.png" "Трафик идёт через защиту" "Всё в порядке."
check "a message to support" \
  lab_session_support "lab: the check says all is well" "$LAB_DIR/support.png"
check "its ticket holds the report" grep -q '"diag": "приложение 1.1.24 (10029), windows, .*подключено, канал основной' \
  <(lab_tickets)

lab_bypass_tunnel
check "traffic to the operator's server beside the tunnel" \
  lab_session_check "$LAB_DIR/check-bypass.png" "Трафик идёт мимо защиты. Переподключитесь" \
  "Нашлась проблема. Отправьте отчёт, поддержка увидит подробности."
lab_end_bypass

lab_uplink_down
check "no internet with the uplink down" \
  lab_session_check "$LAB_DIR/check-offline.png" "Нет интернета. Проверьте Wi-Fi или мобильную сеть" \
  "Проблема в сети устройства, а не в orbisel."
lab_uplink_up

exit "$failed"
