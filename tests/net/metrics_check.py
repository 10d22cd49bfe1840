#!/usr/bin/python3
"""metrics_check.py: reads Prometheus text on standard input, as tuz_dhcpd
--metrics prints it, with Python's own parser of the format
(prometheus_client.parser), and checks what the format leaves to the
writer: every sample's family has one HELP line with a text and one TYPE
line that is not untyped, counters end in _total, every name is valid, and
no series is given twice.  Prints each sample as `name{label="value"} value`
(labels sorted, whole numbers without a point) and exits 0, or names the
first fault on standard error and exits 1."""
import re
import sys

from prometheus_client.parser import text_string_to_metric_families

NAME = re.compile(r"^[a-zA-Z_:][a-zA-Z0-9_:]*$")
LABEL = re.compile(r"^[a-zA-Z_][a-zA-Z0-9_]*$")


def fail(why):
    sys.stderr.write("metrics_check: %s\n" % why)
    sys.exit(1)


def main():
    text = sys.stdin.read()
    heads = {}  # (HELP or TYPE, name) -> the texts given
    for line in text.splitlines():
        m = re.match(r"^# (HELP|TYPE) (\S+) ?(.*)$", line)
        if m:
            heads.setdefault((m.group(1), m.group(2)), []).append(m.group(3))
    try:
        families = list(text_string_to_metric_families(text))
    except ValueError as e:
        fail("the parser refuses the text: %s" % e)
    if not families:
        fail("no family at all")
    seen = set()
    out = []
    for family in families:
        if not NAME.match(family.name):
            fail("family name %r" % family.name)
        if family.type in ("untyped", "unknown"):
            fail("family %s has no TYPE" % family.name)
        if not family.documentation:
            fail("family %s has no HELP" % family.name)
        for s in family.samples:
            for kind in ("HELP", "TYPE"):
                given = heads.get((kind, s.name), [])
                if len(given) != 1:
                    fail("%s has %d %s lines" % (s.name, len(given), kind))
            if family.type == "counter" and not s.name.endswith("_total"):
                fail("counter %s does not end in _total" % s.name)
            if not NAME.match(s.name):
                fail("sample name %r" % s.name)
            for label in s.labels:
                if not LABEL.match(label) or label.startswith("__"):
                    fail("label name %r of %s" % (label, s.name))
            key = (s.name, tuple(sorted(s.labels.items())))
            if key in seen:
                fail("%s%s given twice" % (s.name, s.labels))
            seen.add(key)
            labels = ",".join('%s="%s"' % kv for kv in sorted(s.labels.items()))
            value = int(s.value) if float(s.value).is_integer() else s.value
            out.append("%s%s %s" % (s.name, "{%s}" % labels if labels else "", value))
    print("\n".join(out))


main()
