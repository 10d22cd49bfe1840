#!/usr/bin/env python3
# Writes the candidates for the golden trace test's inputs: the inputs of
# golden/inputs.bin as they stand, the datagrams of the files named (one
# "HEX" or "NAME HEX" line each: say, requests recorded from a run of the
# service's table tests), the captured client messages as captured, the fuzz
# seeds, and mutations of all of these drawn from a fixed seed.
# reduce_inputs.py then keeps a small set of them that covers as much as
# all; remake.sh does both and writes the fixtures.
#
#   make_inputs.py OUT [LINES...]
#
# inputs.bin: a 4-byte big-endian count of the first inputs (those run from
# every starting pool), a 4-byte count of all, then each input as a 2-byte
# big-endian length and its bytes.  The first inputs of OUT are those of
# inputs.bin and the new ones of LINES, the client messages and the seeds;
# the others, those of inputs.bin and the mutations.
import os
import random
import re
import sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.normpath(os.path.join(here, "..", "..", ".."))

out = sys.argv[1]
firsts = []
seen = set()


def add(b):
    if b not in seen and 0 < len(b) < 4096:
        seen.add(b)
        firsts.append(b)


def standing():
    """The first inputs of inputs.bin, and its others."""
    path = os.path.join(here, "inputs.bin")
    if not os.path.exists(path):
        return [], []
    b = open(path, "rb").read()
    count, each, at = int.from_bytes(b[4:8], "big"), [], 8
    while len(each) < count:
        n = int.from_bytes(b[at:at + 2], "big")
        each.append(b[at + 2:at + 2 + n])
        at += 2 + n
    first = int.from_bytes(b[0:4], "big")
    return each[:first], each[first:]


kept_firsts, kept_others = standing()
for b in kept_firsts:
    add(b)
for name in sys.argv[2:]:
    for line in open(name):
        if line.strip():
            add(bytes.fromhex(line.split()[-1]))
text = open(os.path.join(root, "tests/dhcp/client_messages.h")).read()
for m in re.finditer(r'\{"\w+", \d+,\s*((?:"[0-9a-f]*"\s*)+)\}', text):
    add(bytes.fromhex("".join(re.findall(r'"([0-9a-f]*)"', m.group(1)))))
seeds = os.path.join(root, "fuzz/corpus/process_packet")
for name in sorted(os.listdir(seeds)):
    add(open(os.path.join(seeds, name), "rb").read())
others = [b for b in kept_others if b not in seen]
seen.update(others)

rng = random.Random(34)
interesting = [0, 1, 2, 3, 4, 5, 7, 9, 12, 50, 51, 53, 54, 55, 60, 61, 77, 93, 128, 254, 255]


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


inputs = firsts + others
while len(inputs) < len(firsts) + len(others) + 3000:
    m = mutate(rng.choice(inputs))
    if m and m not in seen:
        seen.add(m)
        inputs.append(m)

with open(out, "wb") as f:
    f.write(len(firsts).to_bytes(4, "big") + len(inputs).to_bytes(4, "big"))
    for b in inputs:
        f.write(len(b).to_bytes(2, "big") + b)
print(len(firsts), len(inputs), os.path.getsize(out))
