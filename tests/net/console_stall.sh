#!/bin/bash
# console_stall.sh DAEMON pipe|tty: a console that stops taking output costs
# no client its address.  The daemon, trace on, serves a load of 2,000
# exchanges a second from 20 clients for 5 s while its standard output is
#   pipe: a pipe that is held open and not read, then read;
#   tty:  a terminal (a tmux pane) paused with Ctrl-S, then resumed with
#         Ctrl-Q.
# Every exchange completes.  Once the console takes output again, a few more
# exchanges: the line counting the messages not traced comes before their
# traces, every message traced is whole, and the messages traced and
# counted are all those the daemon received.
source "$(dirname "$0")/e2e.sh"
mode=$2
[ -x "${LOAD:-}" ] || fail "LOAD is not set to the tuz_dhcp_load program"
e2e_up "cs$mode" 1
out=$TMP/console

# load ARGS...: one run of the generator; fails unless every exchange
# started completed.  Sets STARTED.
load() {
    local line
    line=$(lab_client "$PREFIX" 1 "$LOAD" "$@")
    STARTED=$(field "$line" started)
    [ "$(field "$line" completed)" = "$STARTED" ] && [ "$(field "$line" late)" = 0 ] ||
        fail "not every exchange completed: $line"
    echo "  $line"
}

case $mode in
pipe)
    mkfifo "$TMP/fifo"
    exec 3<>"$TMP/fifo" # holds the pipe open; nothing reads it yet
    ip netns exec "${PREFIX}s" bash -c 'source "$1"; guard_lab; exec "$2"' \
        lab "$TUZ_ROOT/scripts/lib.sh" "$DAEMON" >"$TMP/fifo" 2>"$TMP/daemon.err" &
    LAB_DAEMON_PID=$!
    # Bound, seen from outside: its lines wait in the pipe.
    for ((i = 0; i < 100; i++)); do
        lab_server "$PREFIX" ss -Hlun 'sport = :67' | grep -q . && break
        sleep 0.1
    done
    ;;
tty)
    need tmux
    socket=tz$$
    # The pane's output also goes to a file, as tmux reads it from the
    # terminal: nothing while the terminal is paused.  The daemon starts
    # once that copy is in place, or its first lines would be missed.
    mkfifo "$TMP/go"
    tmux -L "$socket" -f /dev/null new-session -d -x 200 -y 50 \
        "read go <$TMP/go; ip netns exec ${PREFIX}s bash -c 'source \"\$1\"; guard_lab; exec \"\$2\" 2>\"\$3\"' lab \
        $TUZ_ROOT/scripts/lib.sh $DAEMON $TMP/daemon.err"
    tmux_pid=$(tmux -L "$socket" display-message -p '#{pid}')
    trap 'kill "$tmux_pid" 2>/dev/null || true; lab_cleanup; rm -rf "$TMP"' EXIT
    tmux -L "$socket" pipe-pane -o "cat >>$out"
    echo go >"$TMP/go"
    lab_wait_output "$out" 'server_00\.working' 10 || fail "the daemon did not start: $(cat "$out")"
    LAB_DAEMON_PID=$(ip netns pids "${PREFIX}s" | head -1)
    tmux -L "$socket" send-keys C-s
    ;;
*) fail "mode pipe or tty, not '$mode'" ;;
esac

# The first answer shows the daemon serving; its DISCOVERs, sent once the
# socket was bound, count too.
first=$(lab_client "$PREFIX" 1 "$LOAD" -f)
[ "$(field "$first" answered)" = 1 ] || fail "no answer: $first"
messages=$(field "$first" tries)
echo ":: console stalled; 2,000 exchanges/s for 5 s"
load -r 2000 -t 5 -c 20
messages=$((messages + 2 * STARTED))

echo ":: console taking output again; 20 exchanges"
case $mode in
pipe)
    cat <&3 >"$out" &
    reader=$!
    ;;
tty) tmux -L "$socket" send-keys C-q ;;
esac
sleep 1
load -r 20 -t 1 -c 5
messages=$((messages + 2 * STARTED))
sleep 1
[ "$mode" != pipe ] || kill "$reader"

# Every message's trace runs from the service's first line to its answer's
# line; the count line comes only between two messages.
summary=$(tr -d '\r' <"$out" | awk '
    /^:: tuz_dhcp_server::process_packet\(\)$/ {
        if (open) { split_ = split_ + 1 }
        open = 1; traced++; next
    }
    /^!! trace: [0-9]+ messages not traced: the console was not taking output$/ {
        if (open) { split_ = split_ + 1 }
        lines++; counted += $3; after = 0; next
    }
    / ::   DHCP [A-Za-z]+ 192\.168\.192\.[0-9]+$/ { if (open) { open = 0; whole++; if (lines) after++ } }
    END { printf "traced=%d whole=%d split=%d lines=%d counted=%d after=%d open=%d\n",
          traced, whole, split_ + 0, lines, counted, after, open }')
echo "  $summary"
expect_eq "messages cut or mixed" "$(field "$summary" split)$(field "$summary" open)" 00
expect_eq "whole traces" "$(field "$summary" whole)" "$(field "$summary" traced)"
expect_eq "count lines" "$(field "$summary" lines)" 1
[ "$(field "$summary" after)" -gt 0 ] || fail "no trace after the count line"
expect_eq "messages traced and counted" \
    $(($(field "$summary" traced) + $(field "$summary" counted))) "$messages"
e2e_finish
echo "ok: $mode: every exchange completed; $(field "$summary" counted) of $messages messages" \
    "not traced, counted on one line; $(field "$summary" after) whole traces after it"
