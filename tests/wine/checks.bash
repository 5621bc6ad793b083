# The checks of the Wine scenarios: each prints "NAME: ok: …" or "NAME: FAILED: …", and a failed
# one sets `failed`, the scenario's exit code. The caller sets `name` first.

failed=0
check() {  # description, command...
  local what=$1; shift
  if "$@"; then echo "$name: ok: $what"; else echo "$name: FAILED: $what"; failed=1; fi
}
until_true() {  # seconds, command...: runs the command every 0.2 s until it succeeds
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}
