#!/usr/bin/env bash
# Idle cost: the program at its main menu against picocom on a quiet pty, side by side.
# Each runs in its own tmux pane, 80 columns by IDLE_ROWS (25; 26 shows the program's line
# status row below its screen), for IDLE_SECONDS (10); we read CPU time
# (utime+stime from /proc/PID/stat, and the exact on-CPU time of all threads from schedstat),
# wake-ups (voluntary + involuntary context switches of all threads) and VmRSS.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${VTEST_BIN:-$here/../build/viruri}
idle=${IDLE_SECONDS:-10}
rows=${IDLE_ROWS:-25}
socket=viruri-bench-idle-$$
work=$(mktemp -d /tmp/viruri-bench-XXXXXX)
socat_pid=
clock_ticks=$(getconf CLK_TCK)

cleanup() {
    tmux -L "$socket" kill-server 2>/dev/null || true
    if [ -n "$socat_pid" ]; then kill "$socat_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

[ -x "$bin" ] || { echo "idle.sh: no program at $bin (build it first)" >&2; exit 1; }

# Waits (at most 10 s) until the pane $1 shows the text $2.
wait_for() {
    local i
    for i in $(seq 200); do
        if tmux -L "$socket" capture-pane -p -t "$1" | grep -q -- "$2"; then return 0; fi
        sleep 0.05
    done
    echo "idle.sh: pane $1 never showed '$2':" >&2
    tmux -L "$socket" capture-pane -p -t "$1" >&2
    exit 1
}

# "cpu_ticks cpu_ns switches rss_kb" of a process and its threads.
sample() {
    local pid=$1 ticks ns=0 switches=0 task
    ticks=$(sed 's/.*) //' "/proc/$pid/stat" | awk '{print $12 + $13}')
    for task in /proc/"$pid"/task/*; do
        ns=$((ns + $(awk '{print $1}' "$task/schedstat")))
        switches=$((switches + $(awk '/ctxt_switches/ {s += $2} END {print s}' "$task/status")))
    done
    echo "$ticks $ns $switches $(awk '/VmRSS/ {print $2}' "/proc/$pid/status")"
}

tmux -L "$socket" -f /dev/null new-session -d -s viruri -x 80 -y "$rows" \
    "cd '$work' && mkdir -p a && VIRURI_DRIVE_A='$work/a' LANG=C.UTF-8 exec '$bin'"
tmux -L "$socket" set-option -g status off >/dev/null
wait_for viruri "Press <Enter>"
tmux -L "$socket" send-keys -t viruri Enter
wait_for viruri "MAIN MENU"
viruri_pid=$(tmux -L "$socket" display-message -p -t viruri '#{pane_pid}')

socat -d pty,raw,echo=0,link="$work/pty-a" pty,raw,echo=0,link="$work/pty-b" 2>/dev/null &
socat_pid=$!
for i in $(seq 200); do [ -e "$work/pty-b" ] && break; sleep 0.05; done
tmux -L "$socket" new-session -d -s picocom -x 80 -y 25 "exec picocom -q '$work/pty-a'"
wait_for picocom ""
sleep 0.5
picocom_pid=$(tmux -L "$socket" display-message -p -t picocom '#{pane_pid}')

read -r v_ticks0 v_ns0 v_sw0 _ < <(sample "$viruri_pid")
read -r p_ticks0 p_ns0 p_sw0 _ < <(sample "$picocom_pid")
sleep "$idle"
read -r v_ticks1 v_ns1 v_sw1 v_rss < <(sample "$viruri_pid")
read -r p_ticks1 p_ns1 p_sw1 p_rss < <(sample "$picocom_pid")

ms() { awk -v t="$1" -v hz="$clock_ticks" 'BEGIN {printf "%.0f", t * 1000 / hz}'; }
ns_ms() { awk -v n="$1" 'BEGIN {printf "%.3f", n / 1e6}'; }
printf 'idle for %s s, 80x%s        %12s %12s\n' "$idle" "$rows" viruri picocom
printf '%-30s %12s %12s\n' "CPU ms (utime+stime)" "$(ms $((v_ticks1 - v_ticks0)))" \
    "$(ms $((p_ticks1 - p_ticks0)))"
printf '%-30s %12s %12s\n' "CPU ms (on-CPU, all threads)" "$(ns_ms $((v_ns1 - v_ns0)))" \
    "$(ns_ms $((p_ns1 - p_ns0)))"
printf '%-30s %12s %12s\n' "wake-ups (context switches)" "$((v_sw1 - v_sw0))" "$((p_sw1 - p_sw0))"
printf '%-30s %12s %12s\n' "VmRSS kB" "$v_rss" "$p_rss"
