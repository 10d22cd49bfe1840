#!/bin/bash
# scripts/check-docs on a small bad fixture: it must fail, and report each
# fault and nothing else, so that it is known to find what it checks.  The
# fixture's good cases (a command named whole or by its key part, a link to
# a file, a folder, a heading, the page itself) give no line.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rc=0
out=$("$root/scripts/check-docs" "$root/tests/docs/bad") || rc=$?
expected='README.md:9: link to docs/missing.md: no such file
README.md:9: link to docs/page.md#no-such-heading: no such heading
README.md:14: tests/a_test.sh does not name: tuz_dhcpd --version
README.md:20: tests/a_test.sh does not name: tuz_dhcpd --metrics
README.md:24: tested by tests/missing_test.sh, which does not exist
docs/page.md:5: link to #nowhere: no such heading
docs/page.md:10: link to #this-heading-in-code-is-no-anchor: no such heading'
if [ "$rc" != 1 ] || [ "$out" != "$expected" ]; then
    echo "FAIL: scripts/check-docs on the bad fixture, status $rc, said:"
    echo "$out"
    echo "expected status 1 and:"
    echo "$expected"
    exit 1
fi
echo "ok: scripts/check-docs reports the fixture's $(wc -l <<<"$expected") faults and no more"
