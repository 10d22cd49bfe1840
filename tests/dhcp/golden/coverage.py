#!/usr/bin/env python3
# What the golden test covers of the service and of its trace writer: runs
# the golden tests of a coverage build (gcc --coverage) on a set of inputs
# and reads gcov's lines and branches of the service's units
# (dhcp/tuz_dhcp_server*, _pool*, _reply*, _service*) and of
# dhcp/tuz_dhcp_trace*, build by build.  As root, since each run is in a
# mount namespace, with the inputs in place of golden/, and in a network
# namespace of its own (scripts/netns-exec).
#
#   coverage.py BUILD [INPUTS]     prints the figures of INPUTS (golden/inputs.bin)
#
# BUILD is configured as
#   cmake -S . -B BUILD -G Ninja -DCMAKE_BUILD_TYPE=Debug \
#       -DCMAKE_C_FLAGS="--coverage -O0" -DCMAKE_CXX_FLAGS="--coverage -O0"
# and the golden tests built in it (ninja -C BUILD dhcp_golden_boot_none_test ...).
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.normpath(os.path.join(here, "..", "..", ".."))
BASE = "boot_none"
BUILDS = ["boot_none", "boot_all", "profile", "known_only", "probe"]
SOURCES = ("tuz_dhcp_pool.cpp", "tuz_dhcp_reply.cpp", "tuz_dhcp_server.cpp", "tuz_dhcp_trace.cpp")
# The files whose lines count: the units and the headers they inline.
COUNTED = ("dhcp/tuz_dhcp_pool", "dhcp/tuz_dhcp_reply", "dhcp/tuz_dhcp_server",
           "dhcp/tuz_dhcp_service", "dhcp/tuz_dhcp_trace")


def objects(build, variant):
    return os.path.join(build, "tests/dhcp/CMakeFiles/tuz_dhcp_%s.dir/__/__/dhcp" % variant)


def run(build, inputs_bin):
    """Runs every golden test on inputs_bin, in write mode, in a folder of
    its own: the fixtures are left alone."""
    for v in BUILDS:
        for f in glob.glob(os.path.join(objects(build, v), "*.gcda")):
            os.remove(f)
    tests = [os.path.join(build, "tests/dhcp/dhcp_golden_%s_test" % v) for v in BUILDS]
    tests = [t for t in tests if os.path.exists(t)]
    with tempfile.TemporaryDirectory() as d:
        shutil.copy(inputs_bin, os.path.join(d, "inputs.bin"))
        script = 'mount --bind "$1" "$2" && shift 2 && exec "$@"'
        inner = '"$1" >/dev/null 2>&1; shift; for t; do "$t" >/dev/null 2>&1 & done; wait'
        subprocess.run(["unshare", "-m", "bash", "-c", script, "-", d, here,
                        os.path.join(root, "scripts/netns-exec"), "bash", "-c", inner, "-"] + tests,
                       env=dict(os.environ, TUZ_GOLDEN_WRITE="1"), check=True)


def measure(build):
    """The lines and branches covered, and all there are, by build."""
    got = {}
    for v in BUILDS:
        d = objects(build, v)
        lines, branches, all_lines, all_branches = set(), set(), set(), set()
        for src in SOURCES:
            gcda = os.path.join(d, src + ".gcda")
            if not os.path.exists(gcda):
                continue
            out = subprocess.run(["gcov", "--json-format", "--stdout", "-b", "-o", d, gcda],
                                 capture_output=True, cwd=d, check=True).stdout.decode()
            for doc in out.splitlines():
                for f in json.loads(doc)["files"]:
                    name = f["file"]
                    if not any(c in name for c in COUNTED):
                        continue
                    name = name[name.index("dhcp/"):]
                    for ln in f["lines"]:
                        at = (name, ln["line_number"])
                        all_lines.add(at)
                        if ln["count"] > 0:
                            lines.add(at)
                        for i, b in enumerate(ln["branches"]):
                            all_branches.add(at + (i,))
                            if b["count"] > 0:
                                branches.add(at + (i,))
        if all_lines:
            got[v] = (lines, branches, all_lines, all_branches)
    return got


def covers(got, want):
    return all(v in got and got[v][0] >= want[v][0] and got[v][1] >= want[v][1] for v in want)


def report(got):
    union = [set(), set(), set(), set()]
    for v, sets in got.items():
        print("%-10s lines %4d of %4d, branches %4d of %4d" % (v, len(sets[0]), len(sets[2]),
                                                              len(sets[1]), len(sets[3])))
        for u, s in zip(union, sets):
            u |= s
    print("any build  lines %4d of %4d, branches %4d of %4d" % (len(union[0]), len(union[2]),
                                                              len(union[1]), len(union[3])))


if __name__ == "__main__":
    build = os.path.abspath(sys.argv[1])
    run(build, sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "inputs.bin"))
    report(measure(build))
