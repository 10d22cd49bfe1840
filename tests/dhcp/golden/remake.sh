#!/bin/bash
# remake.sh [LINES...]: makes the golden test's inputs and traces again, for
# new inputs (make_inputs.py's LINES) or for a change of the trace that is
# meant.  The candidates (make_inputs.py) are reduced to a small set that
# covers as much of the service and its trace writer (reduce_inputs.py, on
# the coverage build build-coverage/), and each build's trace is written by
# the plain build build/, the base's first.  Prints the coverage of the
# inputs that stood and of those kept.  As root: the runs are in namespaces.
set -euo pipefail
source "$(dirname "$0")/../../../scripts/lib.sh"
here=$TUZ_ROOT/tests/dhcp/golden
cov=$TUZ_ROOT/build-coverage
plain=$TUZ_ROOT/build
builds=(boot_none boot_all profile known_only)
tests=()
for v in "${builds[@]}" probe; do
    tests+=("dhcp_golden_${v}_test")
done
cmake -S "$TUZ_ROOT" -B "$cov" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS="--coverage -O0" -DCMAKE_CXX_FLAGS="--coverage -O0" >/dev/null
ninja -C "$cov" -j 4 "${tests[@]}" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo ":: coverage of the standing inputs"
python3 "$here/coverage.py" "$cov"
python3 "$here/make_inputs.py" "$work/candidates.bin" "$@"
echo ":: reduced from the candidates"
python3 "$here/reduce_inputs.py" "$cov" "$work/candidates.bin" "$here/inputs.bin"
cmake -S "$TUZ_ROOT" -B "$plain" -G Ninja >/dev/null
ninja -C "$plain" -j 4 "${tests[@]}" >/dev/null
for v in "${builds[@]}"; do
    TUZ_GOLDEN_WRITE=1 "$TUZ_ROOT/scripts/netns-exec" "$plain/tests/dhcp/dhcp_golden_${v}_test" >/dev/null
done
(cd "$plain" && ctest -R dhcp_golden --output-on-failure)
du -cb "$here"/*.bin "$here"/*.trace
