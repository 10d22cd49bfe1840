#!/bin/bash
# A test of the fixture: it runs some of the README's commands.
# docs: -DTUZ_LEASE_TIME=3600
# docs: tee /etc/x.conf
# docs: --metrics
"$DAEMON" tuz_dhcpd --leases
cmake -S "$src" -B "$dir" -DTUZ_LEASE_TIME=3600 -DTUZ_MTU=1400
tee /etc/x.conf </dev/null
