# Helpers for benchmark cases: sourced by each case script.

# median_time CMD...: runs the command 5 times, prints the median wall time in seconds.
median_time() {
  local times=() t0 t1
  for _ in 1 2 3 4 5; do
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s.%N)
    times+=("$(echo "$t1 - $t0" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n 3p
}

# interleaved RESET PEER_CMD OUR_CMD: runs the two command lines alternately,
# 5 times each, with the RESET command line (untimed, then sync) before every
# run, so neither side inherits the other's page cache or pending writeback;
# prints "PEER_MEDIAN OUR_MEDIAN".
interleaved() {
  local peer=() ours=() t0 t1
  for _ in 1 2 3 4 5; do
    bash -c "$1" >/dev/null 2>&1; sync
    t0=$(date +%s.%N); bash -c "$2" >/dev/null 2>&1; t1=$(date +%s.%N)
    peer+=("$(echo "$t1 - $t0" | bc -l)")
    bash -c "$1" >/dev/null 2>&1; sync
    t0=$(date +%s.%N); bash -c "$3" >/dev/null 2>&1; t1=$(date +%s.%N)
    ours+=("$(echo "$t1 - $t0" | bc -l)")
  done
  echo "$(printf '%s\n' "${peer[@]}" | sort -g | sed -n 3p) $(printf '%s\n' "${ours[@]}" | sort -g | sed -n 3p)"
}

# ratio LABEL PEER_SECONDS OUR_SECONDS: prints one line of the report.
ratio() {
  printf '%-48s peer %8.3fs  ours %8.3fs  ratio %6.2f\n' "$1" "$2" "$3" "$(echo "$2 / $3" | bc -l)"
}

# side_by_side LABEL PEER_CMD OUR_CMD: times two shell command lines (each
# run by bash -c, so the functions they call must be exported), peer first,
# and prints the report line.
side_by_side() {
  local t_peer t_ours
  t_peer=$(median_time bash -c "$2")
  t_ours=$(median_time bash -c "$3")
  ratio "$1" "$t_peer" "$t_ours"
}

# peak_kb CMD...: the peak resident memory of one run, in KiB.
peak_kb() {
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
}

# memory LABEL PEER_KB OUR_KB: prints one line of peak memory.
memory() {
  printf '%-48s peer %8s KiB  ours %8s KiB\n' "$1" "$2" "$3"
}
