"""Checks tuz_dhcpd's launchd job: launchd_plist.py PLIST DAEMON UNIT.

PLIST is the installed property list, DAEMON the path where the installation
put the daemon, UNIT the systemd unit's template, whose restart delay the job
keeps.  Every key is compared with its type too: launchd ignores a <true/>
that is an <integer>1</integer>.  Prints what differs and exits 1.
"""
import os
import plistlib
import re
import sys


def same(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b


def main(plist, daemon, unit):
    with open(unit) as f:
        restart = int(re.search(r"^RestartSec=(\d+)$", f.read(), re.M).group(1))
    with open(plist, "rb") as f:
        job = plistlib.load(f)
    log = "/var/log/tuz_dhcpd.log"
    want = {
        "Label": "tuz_dhcpd",
        "Disabled": True,
        "ProgramArguments": [daemon],
        "RunAtLoad": True,
        "KeepAlive": {"SuccessfulExit": False},
        "ThrottleInterval": restart,
        "StandardOutPath": log,
        "StandardErrorPath": log,
    }
    faults = []
    for key in sorted(want.keys() | job.keys()):
        if key not in job or key not in want or not same(job[key], want[key]):
            faults.append(f"{key}: {job.get(key)!r}, expected {want.get(key)!r}")
    # launchd knows a job's list by its label, and runs only an absolute path.
    if os.path.basename(plist) != want["Label"] + ".plist":
        faults.append(f"file name {os.path.basename(plist)}, expected {want['Label']}.plist")
    if not daemon.startswith("/"):
        faults.append(f"the daemon's path {daemon} is not absolute")
    for fault in faults:
        print(f"FAIL: {plist}: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
