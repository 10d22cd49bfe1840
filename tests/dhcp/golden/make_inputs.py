#!/usr/bin/env python3
# Writes inputs.bin, the datagrams of the golden trace test: the requests that
# the service's table tests hand it (recorded once, from a run of those tests,
# one "TEST HEX" line each), the captured client messages as captured, the
# fuzz seeds, and mutations of all of them drawn from a fixed seed.
#
#   make_inputs.py RECORDED_LINES OUT
#
# inputs.bin: a 4-byte big-endian count of the first inputs (the tables, the
# client messages and the seeds), a 4-byte count of all, then each input as a
# 2-byte big-endian length and its bytes.
import os
import random
import re
import sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.normpath(os.path.join(here, "..", "..", ".."))

recorded, out = sys.argv[1], sys.argv[2]
firsts = []
seen = set()


def add(b):
    if b not in seen and 0 < len(b) < 4096:
        seen.add(b)
        firsts.append(b)


for line in open(recorded):
    add(bytes.fromhex(line.split()[1]))
text = open(os.path.join(root, "tests/dhcp/client_messages.h")).read()
for m in re.finditer(r'\{"\w+", \d+,\s*((?:"[0-9a-f]*"\s*)+)\}', text):
    add(bytes.fromhex("".join(re.findall(r'"([0-9a-f]*)"', m.group(1)))))
seeds = os.path.join(root, "fuzz/corpus/process_packet")
for name in sorted(os.listdir(seeds)):
    add(open(os.path.join(seeds, name), "rb").read())

rng = random.Random(34)
interesting = [0, 1, 2, 3, 4, 5, 7, 9, 12, 50, 51, 53, 54, 55, 60, 77, 93, 128, 254, 255]


def mutate(b):
    b = bytearray(b)
    for _ in range(rng.randint(1, 4)):
        kind = rng.randrange(9)
        at = rng.randrange(240, len(b) + 1) if len(b) > 240 else rng.randrange(len(b) + 1)
        if kind == 0 and b:  # a byte of the options changed
            b[min(at, len(b) - 1)] = rng.choice(interesting)
        elif kind == 1 and b:  # any byte changed
            b[rng.randrange(len(b))] = rng.randrange(256)
        elif kind == 2:  # the datagram cut
            del b[at:]
        elif kind == 3:  # an option inserted
            code = rng.choice(interesting + [rng.randrange(256)])
            value = bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 3, 4, 4, 9, 20])))
            if code == 77 and rng.random() < 0.5:
                value = rng.choice([b"iPXE", b"\x04iPXE", b"\x03abc\x04iPXE", b"\x00\x7f\x1e"])
            if code == 60 and rng.random() < 0.5:
                value = b"PXEClient:Arch:00007"
            if code == 93 and rng.random() < 0.5:
                value = rng.choice([b"\x00\x00", b"\x00\x07", b"\x00\x0b", b"\x00", b""])
            if code == 55:
                value = bytes(rng.randrange(256) for _ in range(rng.randrange(12)))
            if code == 50 and rng.random() < 0.7:
                value = bytes([192, 168, 192, rng.choice([9, 20, 101, 103, 120, 150, 199, 254])])
            b[at:at] = bytes([code, len(value)]) + value
        elif kind == 4:  # pads
            b[at:at] = bytes(rng.randrange(1, 40))
        elif kind == 5 and len(b) > 34:  # another client
            b[33] = rng.randrange(256)
        elif kind == 6 and len(b) > 242:  # another type
            b[242] = rng.randrange(11)
        elif kind == 7 and len(b) > 16:  # ciaddr
            b[12:16] = bytes([192, 168, 192, rng.choice([0, 9, 101, 120, 150, 250])])
        elif kind == 8:  # spliced with another input
            other = rng.choice(firsts)
            cut = rng.randrange(240, max(241, len(other)))
            b = b[:at] + other[cut:]
    return bytes(b[:4095])


inputs = list(firsts)
while len(inputs) < len(firsts) + 3000:
    m = mutate(rng.choice(inputs))
    if m and m not in seen:
        seen.add(m)
        inputs.append(m)

with open(out, "wb") as f:
    f.write(len(firsts).to_bytes(4, "big") + len(inputs).to_bytes(4, "big"))
    for b in inputs:
        f.write(len(b).to_bytes(2, "big") + b)
print(len(firsts), len(inputs), os.path.getsize(out))
