#!/usr/bin/env python3
# Keeps of a set of inputs (make_inputs.py's) a small one that covers every
# line and branch of the service and of its trace writer that the whole set
# covers, build by build (coverage.py): it drops runs of inputs, long ones
# first, while what is left still covers as much.  Each input runs on the
# pool that those before it left, so what is kept is measured as a whole.
#
#   reduce_inputs.py BUILD CANDIDATES OUT
#
# BUILD is a coverage build (see coverage.py); OUT, as golden/inputs.bin.
import os
import sys
import tempfile

import coverage


def read(path):
    b = open(path, "rb").read()
    firsts, count = int.from_bytes(b[0:4], "big"), int.from_bytes(b[4:8], "big")
    items, at = [], 8
    while len(items) < count:
        n = int.from_bytes(b[at:at + 2], "big")
        items.append((len(items) < firsts, b[at + 2:at + 2 + n]))
        at += 2 + n
    return items


def write(items, path):
    ordered = [b for first, b in items if first] + [b for first, b in items if not first]
    with open(path, "wb") as f:
        f.write(sum(1 for first, _ in items if first).to_bytes(4, "big"))
        f.write(len(items).to_bytes(4, "big"))
        for b in ordered:
            f.write(len(b).to_bytes(2, "big") + b)


def measure(build, items, scratch):
    write(items, scratch)
    coverage.run(build, scratch)
    return coverage.measure(build)


def reduce(build, items, scratch):
    want = measure(build, items, scratch)
    coverage.report(want)
    size = 1
    while size * 2 < len(items):
        size *= 2
    while size >= 1:
        at = 0
        while at < len(items):
            trial = items[:at] + items[at + size:]
            if trial and coverage.covers(measure(build, trial, scratch), want):
                items = trial
            else:
                at += size
        print("runs of %d: %d inputs left, %d bytes" % (size, len(items), sum(len(b) for _, b in items)),
              flush=True)
        size //= 2
    return items


if __name__ == "__main__":
    build, candidates, out = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    with tempfile.TemporaryDirectory() as d:
        kept = reduce(build, read(candidates), os.path.join(d, "inputs.bin"))
    write(kept, out)
    coverage.run(build, out)
    coverage.report(coverage.measure(build))
