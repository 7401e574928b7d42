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

# ratio LABEL PEER_SECONDS OUR_SECONDS: prints one line of the report.
ratio() {
  printf '%-48s peer %8.3fs  ours %8.3fs  ratio %6.2f\n' "$1" "$2" "$3" "$(echo "$2 / $3" | bc -l)"
}

# peak_kb CMD...: the peak resident memory of one run, in KiB.
peak_kb() {
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
}
