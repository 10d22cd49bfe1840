# Common part of the fault tests: the lab of the end-to-end tests, and a way
# to start the daemon under an unprivileged user with limits of its own.
source "$(dirname "${BASH_SOURCE[0]}")/../net/e2e.sh"

# A user id of this test alone, so that tests running at the same time do
# not share a process count (RLIMIT_NPROC counts every process of the user).
FAULT_UID=$((60000 + $$ % 5000))

# fault_wrapper FILE CMD...: writes an executable FILE that runs the daemon
# through CMD..., for lab_start_daemon, which runs one program.
fault_wrapper() {
    local file=$1
    shift
    printf '#!/bin/bash\nexec' >"$file"
    printf ' %q' "$@" >>"$file"
    printf '\n' >>"$file"
    chmod 755 "$file"
}

# fault_reachable BINARY: prints the path of a copy of BINARY that the
# unprivileged user can run, wherever the checkout lies.
fault_reachable() {
    local folder
    folder=$(e2e_nobody_folder)
    cp "$1" "$folder/"
    echo "$folder/$(basename "$1")"
}
