#!/bin/bash
# busybox udhcpc asks for 192.168.192.150 and gets it; started again without
# asking, as after its own restart, it is given the address it holds, not a
# second one.
source "$(dirname "$0")/e2e.sh"
e2e_up urs 1
e2e_start_daemon
first=$(e2e_udhcpc 1 -r 192.168.192.150)
expect_eq "asked for .150" "$(field "$first" ip)" 192.168.192.150
again=$(e2e_udhcpc 1)
expect_eq "started again" "$(field "$again" ip)" 192.168.192.150
e2e_finish
echo "ok: $(field "$first" ip), then $(field "$again" ip)"
