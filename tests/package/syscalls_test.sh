#!/bin/bash
# The unit's system call filter and address families, against what the
# packaged daemon really does: every system call of its ExecStart chain,
# from its exec through start-up (its lease file made in its state folder)
# and serving a client, under strace.  Without a running systemd the filter cannot be applied; this is
# how a call that the filter would refuse (EPERM) is caught before a real
# start-up fails on it.
source "$(dirname "$0")/package_lib.sh"
source "$TUZ_ROOT/scripts/lab.sh"
need dpkg-dev file busybox systemd strace

root=$TMP/root
unit=$(install_deb "$root")
read -r -a exec_start <<<"$(unit_value "$unit" ExecStart)"
exec_start=("${exec_start[@]/#\/usr\/sbin\//$root/usr/sbin/}")

# expand NAME...: system call names, with groups (@...) expanded.
expand() {
    local n s
    for n in "$@"; do
        case "$n" in
        @*)
            for s in $(systemd-analyze syscall-filter "$n" | sed -nE 's/^ +([@a-z0-9_-]+)$/\1/p'); do
                expand "$s"
            done
            ;;
        *) echo "$n" ;;
        esac
    done
}
allow=() deny=()
while read -r line; do
    case "$line" in
    "~"*) read -r -a names <<<"${line#\~}" && deny+=("${names[@]}") ;;
    *) read -r -a names <<<"$line" && allow+=("${names[@]}") ;;
    esac
done < <(unit_value "$unit" SystemCallFilter)
[ ${#allow[@]} -gt 0 ] || fail "the unit has no allow list of system calls"
expand "${allow[@]}" | sort -u >"$TMP/allowed"
expand "${deny[@]}" | sort -u >"$TMP/denied"
comm -23 "$TMP/allowed" "$TMP/denied" >"$TMP/permitted"

p=$(lab_prefix sys)
lab_up "$p" 1
trap 'lab_cleanup; rm -rf "$TMP"' EXIT
state_dir root
ip netns exec "${p}s" bash -c 'source "$1"; guard_lab; shift; exec "$@"' \
    lab "$TUZ_ROOT/scripts/lib.sh" "${STATE[@]}" strace -f -qq -o "$TMP/trace" "${exec_start[@]}" \
    >"$TMP/out" 2>"$TMP/out.err" &
tracer=$!
lab_wait_output "$TMP/out" 'server_00\.working' 10 || fail "the daemon did not start: $(cat "$TMP/out.err")"
get_lease "$p" "$TMP/lease"
# strace runs the chain as its child, which becomes the daemon.
daemon=$(ps -o pid= --ppid "$tracer" | tr -d ' ')
[ -n "$daemon" ] || fail "no daemon under strace"
kill "$daemon"
wait "$tracer" || true

sed -nE 's/^[0-9]+ +([a-z0-9_]+)\(.*/\1/p' "$TMP/trace" | sort -u >"$TMP/used"
grep -qx recvfrom "$TMP/used" && grep -qx sendto "$TMP/used" || fail "the trace holds no serving"
for call in flock fchmod pwrite64 ftruncate fsync mlock msync; do
    grep -qx "$call" "$TMP/used" || fail "the trace holds no $call: the lease file was not made"
done
refused=$(comm -23 "$TMP/used" "$TMP/permitted")
[ -z "$refused" ] || fail "system calls the unit's filter refuses:"$'\n'"$refused"

families=$(unit_value "$unit" RestrictAddressFamilies)
used_families=$(sed -nE 's/^[0-9]+ +socket\((AF_[A-Z0-9]+),.*/\1/p' "$TMP/trace" | sort -u)
for f in $used_families; do
    grep -qw -- "$f" <<<"$families" || fail "socket($f) is not in RestrictAddressFamilies=$families"
done
echo "ok: $(wc -l <"$TMP/used") system calls used, all among the $(wc -l <"$TMP/permitted") permitted;" \
    "sockets: $used_families"
