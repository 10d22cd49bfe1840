#!/bin/bash
# The start-up of a served run, byte for byte: the configuration block (no
# screen-clearing sequence: standard output is a file), the reservation of
# host 9, the bind line continued by the worker's first working line; on
# standard error the memory trace.
source "$(dirname "$0")/e2e.sh"
e2e_up start 0
e2e_start_daemon
so=$(sed -n 's/.*:: server_00\.working  so \([0-9]*\)$/\1/p' "$TMP/daemon")
[ -n "$so" ] || fail "no working line with a socket"
expected=":: config ::
  print:1, connections:1, packet_length_r:4096
  verbose:1, quiet:0
  so_type:2, so_protocol:17, addr_local  :67
:: ------ ::
tuz_dhcp_server::pool_static()  192.168.192.9  02:00:00:00:00:09
:: bind(0.0.0.0:67) :: server_00.working  so $so

"
e2e_finish
out=$(cat "$TMP/daemon"; echo x)
expect_eq "standard output" "${out%x}" "$expected"
err=$(cat "$TMP/daemon.err")
[[ "$err" =~ ^":: page size   2 MB  :: align    2 MB RAM at: 0x"[0-9a-f]{8}" "(\[LOCKED\])?$ ]] ||
    fail "standard error: '$err'"
[ "$(wc -l <"$TMP/daemon.err")" = 1 ] || fail "standard error has more than one line: '$err'"
echo "ok: start-up output as expected (so $so; $err)"
