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

# bytes_in DIR: the sizes of the files below DIR added up, printed whole
# (awk's %d stops at 2147483647; %.0f holds every byte count up to 2^53).
bytes_in() {
  find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }'
}

# peak_kb CMD...: the peak resident memory of one run, in KiB.
peak_kb() {
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
}

# memory LABEL PEER_KB OUR_KB: prints one line of peak memory.
memory() {
  printf '%-48s peer %8s KiB  ours %8s KiB\n' "$1" "$2" "$3"
}

# race LABEL RESET NOW_CMD [PEER_NAME PEER_CMD]...: one row of the table of
# families against their peers. Five rounds (ULM_BENCH_ROUNDS), each running
# every peer, the build before the speed work (NOW_CMD with CLI set to
# ULM_CLI_BEFORE, when tools/bench/before.sh made one) and ours (CLI set to
# ULM_CLI) in turn, with the RESET command line (untimed, then sync) before
# every run, so all sides meet the same machine load and page cache. Prints
# a line per peer: median wall times, ours over the peer, and the peak memory
# (largest max RSS of the runs) of the peer, before and now.
race() {
  local label=$1 reset=$2 now=$3 rounds=${ULM_BENCH_ROUNDS:-5}
  shift 3
  local names=() cmds=() i r t0 t1 rss
  while [ $# -ge 2 ]; do names+=("$1"); cmds+=("$2"); shift 2; done
  local sides=("${cmds[@]}")
  local before_at=-1
  if [ -n "${ULM_CLI_BEFORE:-}" ]; then before_at=${#sides[@]}; sides+=("CLI='$ULM_CLI_BEFORE'; $now"); fi
  local now_at=${#sides[@]}
  sides+=("CLI='$ULM_CLI'; $now")
  local times=() peaks=() tmp
  tmp=$(mktemp)
  for i in "${!sides[@]}"; do times[i]=""; peaks[i]=0; done
  for ((r = 0; r < rounds; ++r)); do
    for i in "${!sides[@]}"; do
      bash -c "$reset" >/dev/null 2>&1; sync
      t0=$(date +%s.%N)
      /usr/bin/time -f %M -o "$tmp" bash -c "${sides[i]}" >/dev/null 2>&1 || true
      t1=$(date +%s.%N)
      times[i]+="$(echo "$t1 - $t0" | bc -l) "
      rss=$(tail -n 1 "$tmp")
      [ "$rss" -gt "${peaks[i]}" ] && peaks[i]=$rss
    done
  done
  rm -f "$tmp"
  median() { printf '%s\n' $1 | sort -g | sed -n "$(( (rounds + 1) / 2 ))p"; }
  local t_now t_before=- p_before=- t_peer
  t_now=$(median "${times[now_at]}")
  if [ "$before_at" -ge 0 ]; then t_before=$(median "${times[before_at]}"); p_before=$(( peaks[before_at] / 1024 )); fi
  for i in "${!names[@]}"; do
    t_peer=$(median "${times[i]}")
    printf '%-34s %-15s %7.3fs  %7s  %7.3fs  %5.2f  %5s / %5s / %5s MB\n' "$label" "${names[i]}" "$t_peer" \
      "$( [ "$t_before" = - ] && echo - || printf '%.3fs' "$t_before")" "$t_now" "$(echo "$t_now / $t_peer" | bc -l)" \
      "$(( peaks[i] / 1024 ))" "$p_before" "$(( peaks[now_at] / 1024 ))"
  done
}

# scratch VAR FALLBACK: a folder for the outputs of a case, on tmpfs
# (/dev/shm) where there is one so that the disk does not decide, else
# FALLBACK; named in VAR and removed when the case exits.
scratch() {
  local d=$2
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then d=$(mktemp -d -p /dev/shm ulm-bench.XXXXXX); else mkdir -p "$d"; fi
  printf -v "$1" '%s' "$d"
  trap "rm -rf '$d'" EXIT
}

# slow_before: what ULM_CLI_BEFORE is for a row on which the build before
# the speed work takes minutes a round (race calls it five times): nothing,
# so the row has no before figures, unless ULM_BENCH_BEFORE_ALL=1.
slow_before() {
  if [ "${ULM_BENCH_BEFORE_ALL:-}" = 1 ]; then echo "${ULM_CLI_BEFORE:-}"; fi
}

# race_header: the column titles of race's lines.
race_header() {
  printf '%-34s %-15s %8s  %7s  %8s  %5s  %s\n' case peer peer before now now/p "peak memory peer / before / now"
}
