# Shared by the bench scripts (sourced, not run): the program and its peer in turn, the
# order flipped every round, the median and best of the rounds, and the load before and
# after. A result is refused when the machine's load (1-minute average) was above half its
# cores at the start or at the end: the figures would then measure the other work.
#   turns_begin                 records the load at the start
#   turns_pair ROUNDS OURS PEER runs the two shell commands in turn (OURS first in odd
#                               rounds), each timed on its own, one line "ours peer" a round
#   turns_report NAME FILE      prints median and best of the rounds in FILE and the load
#                               check; returns 1 when the load made the figures invalid
# TURNS_PAUSE (seconds, default 0) is waited, untimed, before each run: a job that keeps
# every core busy would otherwise raise the load average by itself until its own figures
# were refused.

TURNS_CORES=$(nproc)
TURNS_LOAD_LIMIT=$(awk -v c="$TURNS_CORES" 'BEGIN { print c / 2 }')

turns_load() { cut -d' ' -f1 /proc/loadavg; }

turns_begin() { TURNS_LOAD_BEFORE=$(turns_load); }

turns_seconds() {
    local start end
    sleep "${TURNS_PAUSE:-0}"
    start=$(date +%s.%N)
    bash -c "$1" >/dev/null 2>&1 || echo "warning: failed: $1" >&2
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

turns_pair() {
    local rounds=$1 ours=$2 peer=$3 round a b
    for round in $(seq "$rounds"); do
        if [ $((round % 2)) -eq 1 ]; then
            a=$(turns_seconds "$ours")
            b=$(turns_seconds "$peer")
        else
            b=$(turns_seconds "$peer")
            a=$(turns_seconds "$ours")
        fi
        echo "$a $b"
    done
}

# Median of a column of numbers on stdin.
turns_median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

turns_report() {
    local name=$1 file=$2 after verdict=ok
    after=$(turns_load)
    if [ "$(echo "$TURNS_LOAD_BEFORE > $TURNS_LOAD_LIMIT || $after > $TURNS_LOAD_LIMIT" | bc -l)" -eq 1 ]; then
        verdict="REFUSED: load above $TURNS_LOAD_LIMIT"
    fi
    printf '%s: median ratio %.2f (best %.2f), drovask median %.3f s best %.3f s, peer median %.3f s best %.3f s, %d rounds, load %s -> %s: %s\n' \
        "$name" \
        "$(awk '{ print $2 / $1 }' "$file" | turns_median)" \
        "$(echo "$(cut -d' ' -f2 "$file" | sort -g | head -1) / $(cut -d' ' -f1 "$file" | sort -g | head -1)" | bc -l)" \
        "$(cut -d' ' -f1 "$file" | turns_median)" "$(cut -d' ' -f1 "$file" | sort -g | head -1)" \
        "$(cut -d' ' -f2 "$file" | turns_median)" "$(cut -d' ' -f2 "$file" | sort -g | head -1)" \
        "$(wc -l <"$file")" "$TURNS_LOAD_BEFORE" "$after" "$verdict"
    [ "$verdict" = ok ]
}
