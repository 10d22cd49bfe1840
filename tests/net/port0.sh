#!/bin/bash
# port0.sh SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: a daemon built with port 0
# prints the five configuration lines, and nothing else, and exits with
# status 0.  Only on a terminal does the screen-clearing sequence come first.
# Builds only tuz_dhcpd, in BUILD_DIR.
set -euo pipefail
source "$1/scripts/lib.sh"
src=$1 dir=$2
shift 2
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
cmake -S "$src" -B "$dir" -G Ninja -DTUZ_PORT=0 -DBUILD_TESTING=OFF "$@" >/dev/null
cmake --build "$dir" --target tuz_dhcpd >/dev/null
# It opens no socket, but it runs in a namespace of its own all the same.
rc=0
unshare --net -- "$dir/net/tuz_dhcpd" >"$dir/out" 2>"$dir/err" || rc=$?
[ "$rc" = 0 ] || fail "exit status $rc"
expected=":: config ::
  print:1, connections:1, packet_length_r:4096
  verbose:1, quiet:0
  so_type:2, so_protocol:17, addr_local  :0
:: ------ ::
"
out=$(cat "$dir/out"; echo x)
[ "${out%x}" = "$expected" ] || fail "standard output: '$(cat -A "$dir/out")'"
[ ! -s "$dir/err" ] || fail "standard error: '$(cat "$dir/err")'"
# Through a pipe: the same bytes.
pipe=$(unshare --net -- "$dir/net/tuz_dhcpd" | od -An -tx1)
[ "$pipe" = "$(od -An -tx1 <"$dir/out")" ] || fail "through a pipe: '$pipe'"
# On a terminal (script's pseudo-terminal, which ends lines in CR LF): the
# sequence, then the same lines.
rc=0
unshare --net -- script -qec "$dir/net/tuz_dhcpd" /dev/null </dev/null >"$dir/tty" || rc=$?
[ "$rc" = 0 ] || fail "exit status $rc on a terminal"
out=$(tr -d '\r' <"$dir/tty"; echo x)
[ "${out%x}" = $'\e[H\e[J'"$expected" ] || fail "on a terminal: '$(cat -A "$dir/tty")'"
echo "ok: port 0 printed the configuration only, cleared a terminal first, and exited with 0"
