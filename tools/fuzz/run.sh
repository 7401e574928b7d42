#!/usr/bin/env bash
# run.sh [FAMILY] SECONDS [LIBFUZZER-FLAG...]: runs the libFuzzer target built
# in build/fuzz for SECONDS (flags such as -fork=2 go to libFuzzer as given).
# Without FAMILY, every input goes through the whole module over a corpus
# seeded from every test fixture and from the peer test data and samples
# that setup fetched or linked into the cache (which are never committed;
# inputs up to 1 MiB). With FAMILY (one of tools/fuzz/families.h; `run.sh
# list` names them), the input is read only as that family's types, seeded
# from its fixtures and its part of the cache, with a small -max_len and the
# dictionary dict/FAMILY.dict. Seeds that no format tool could make come
# from tests/fixtures/fuzz-seeds/ (the folder of each family; the tests
# beside their builders write them). `run.sh coverage ...` measures what a
# run reaches instead (coverage.sh).
# An input that takes more than a second is reported by libFuzzer
# (-report_slow_units); since the sanitizers and the coverage counters make
# every input several times slower, each one is timed again at the end
# through the same drive built for release (judge_slow.sh), and only those
# slow there are named as cost faults. The corpus and the crash artifacts
# stay in build/fuzz (git-ignored; ULM_FUZZ_WORK names another folder). A
# crash leaves its input in build/fuzz/artifacts[-FAMILY]/, and this script
# names it at the end; it becomes a regression fixture when copied by hand,
# under a name that tells the fault, into tests/fixtures/fuzz/ (whole-module
# inputs) or tests/fixtures/fuzz/FAMILY/, where ./ulm test replays it (see
# tests/core/handle_fuzz_fixtures_test.cpp).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
fx=$root/tests/fixtures
cache=$root/.cache

# family: max_len and the seed folders and files (globs; missing ones are
# skipped), and the names of files there that are no seeds (unseeded).
unseeded=()
family_setup() {
  case $1 in
    zip) max=65536 seeds=("$fx/zip" "$fx/zip-methods" "$cache/samples/*/*.zip" "$cache/samples/*/*.jar") ;;
    rar) max=65536 seeds=("$cache/samples/*/*.rar" "$cache/samples/rar-test-files/build" "$cache/libarchive-tests/*.rar") ;;
    7z) max=65536 seeds=("$fx/sevenz") ;;
    old) max=65536 seeds=("$fx/arj" "$fx/lzh" "$cache/samples/patool/t.ace" "$cache/samples/patool/*.arj"
                          "$cache/samples/patool/t.zoo" "$cache/samples/patool/t.lha" "$cache/samples/patool/t.lzh") ;;
    compressed) max=16384 seeds=("$fx/xz" "$fx/gzip" "$fx/bzip2" "$fx/szdd") ;;
    unix) max=32768 seeds=("$fx/tar" "$fx/cpio" "$fx/deb" "$fx/rpm") ;;
    cab) max=131072 seeds=("$fx/cab" "$fx/chm" "$fx/wim" "$cache/libmspack-tests" "$cache/samples/patool/t.chm"
                           "$cache/samples/patool/t.wim") ;;
    disk) max=262144 seeds=("$fx/iso" "$fx/hfs" "$cache/samples/udif") ;;
    xar) max=65536 seeds=("$fx/xar") ;;
    # The solid installers that carry big.bin decode 7 MiB for every
    # mutation (a second or more each under the sanitizers); their -small
    # copies are the same streams without it.
    nsis) max=262144 seeds=("$fx/nsis")
          unseeded=(bzip2-solid.exe bzip2-solid-bad.exe lzma-solid.exe zlib-solid.exe) ;;
    inno) max=65536 seeds=("$fx/inno") ;;
    msi) max=131072 seeds=("$fx/msi") ;;
    scripts) max=65536 seeds=("$fx/pyinstaller" "$fx/setupfactory" "$fx/smartinstall") ;;
    mail) max=16384 seeds=("$fx/mime" "$fx/mbox" "$fx/uue" "$fx/binhex" "$fx/macbinary" "$fx/pgp" "$fx/text" "$fx/tnef") ;;
    outlook) max=131072 seeds=("$fx/pst" "$fx/ost") ;;
    pdf) max=65536 seeds=("$fx/pdf") ;;
    xml) max=16384 seeds=("$fx/xdp" "$fx/wordxml") ;;
    stream) max=16384 seeds=() ;;
    *) return 1 ;;
  esac
}

if [ "${1:-}" = list ]; then
  for f in zip rar 7z old compressed unix cab disk xar nsis inno msi scripts mail outlook pdf xml stream; do echo "$f"; done
  exit 0
fi
[ "${1:-}" = coverage ] && { shift; exec bash "$here/coverage.sh" "$@"; }
family=
if [ $# -ge 1 ] && ! [[ $1 =~ ^[0-9]+$ ]]; then
  family=$1
  shift
  family_setup "$family" || { echo "run.sh: no family $family (run.sh list names them)" >&2; exit 2; }
fi
secs=${1:-60}
[ $# -ge 1 ] && shift
bin=$root/build/fuzz/ulm-fuzz
work=${ULM_FUZZ_WORK:-$root/build/fuzz}
suffix=${family:+-$family}
corpus=$work/corpus$suffix
artifacts=$work/artifacts$suffix
[ -x "$bin" ] || { echo "run.sh: $bin is missing: build it with ./ulm fuzz" >&2; exit 2; }
mkdir -p "$corpus" "$artifacts"

# seed FILE [PREFIX]: a copy named by its content, so reruns add nothing twice.
seed() {
  local name
  name=$({ printf '%b' "${2:-}"; cat "$1"; } | sha1sum)
  name=${name:0:40}
  [ -e "$corpus/$name" ] || { printf '%b' "${2:-}"; cat "$1"; } >"$corpus/$name"
}
# Files that are not inputs: the scripts and manifests beside the fixtures.
# Nor are the bombs seeds, of any corpus: each run of one decompresses up to
# the module's or the drive's caps (ost/bomb.ost hundreds of megabytes,
# pst/body-over-cap.pst a body past its cap, cli/bomb-zeros-2g.bz2 2 GiB of
# zeros as far as the drive takes them), and the fuzzer would repeat that
# with every mutation of them.
inputs() {
  local not=()
  for n in "${unseeded[@]}"; do not+=(! -name "$n"); done
  find -L "$@" -type f -size -1024k ! -name '*.sh' ! -name '*.expect' ! -name '*.md' ! -name '*.py' \
    ! -name 'SOURCE_VERSION' ! -name '.done' ! -name 'bomb[.-]*' ! -name 'body-over-cap.*' "${not[@]}" -print0 2>/dev/null
}

if [ -z "$family" ]; then
  max=1048576
  # Every fixture, and everything setup fetched or linked into the cache
  # (each tools/setup/fetch.d/NAME.sh fills .cache/NAME).
  fetched=()
  for f in "$root"/tools/setup/fetch.d/*.sh; do
    f=${f##*/}
    fetched+=("$cache/${f%.sh}")
  done
  while IFS= read -r -d '' f; do seed "$f"; done < <(inputs "$fx" "${fetched[@]}")
  dict=()
elif [ "$family" = stream ]; then
  # The first byte picks the method (byte % 7 + 1), the second the feed per call (0: all).
  while IFS= read -r -d '' f; do
    case $f in
      *.br) p='\x00' ;; *.zlib) p='\x01' ;; *.deflate) p='\x02' ;; *.gz) p='\x03' ;;
      *.b64) p='\x04' ;; *.bin) p='\x05' ;; *.lzma) p='\x06' ;; *) continue ;;
    esac
    seed "$f" "$p\x00"
    seed "$f" "$p\x07"
  done < <(inputs "$fx/stream")
  dict=(-dict="$here/dict/$family.dict")
else
  # shellcheck disable=SC2068 # the globs expand here
  while IFS= read -r -d '' f; do seed "$f"; done < <(inputs ${seeds[@]} "$fx/fuzz-seeds/$family")
  dict=(-dict="$here/dict/$family.dict")
fi
[ -n "$(ls -A "$corpus")" ] || printf 'ulm' >"$corpus/seed"
echo "run.sh: fuzzing ${family:-the whole module} for ${secs}s over $(ls "$corpus" | wc -l) corpus inputs" >&2

export ULM_FUZZ_FAMILY=$family
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# libFuzzer's slow-unit lines are left out of the log, their times kept for
# judge_slow.sh, which names the inputs slow in the release build once the
# run is over.
started=$work/.run-started$suffix slow_times=$work/.slow-units$suffix
touch "$started"
: >"$slow_times"
rc=0
"$bin" -max_total_time="$secs" -timeout=30 -rss_limit_mb=4096 -max_len="$max" "${dict[@]}" \
  -report_slow_units=1 -artifact_prefix="$artifacts/" -print_final_stats=1 "$@" "$corpus" \
  2> >(awk -v times="$slow_times" '
         /^Slowest unit: /{s = 1; secs = $3; next}
         s == 1 && /Test unit written to .*slow-unit-/{
           sub(/.*Test unit written to /, ""); print secs, $0 >>times; fflush(times); s = 2; next}
         s == 2 && /^Base64: /{s = 0; next}
         {s = 0; print; fflush()}' >&2) || rc=$?
wait
if [ $rc -ne 0 ]; then
  echo "run.sh: the fuzzer stopped with $rc; its input:" >&2
  ls -tp "$artifacts" | grep -v -e / -e '^slow-unit-' | head -n 1 | sed "s|^|  $artifacts/|" >&2
  echo "run.sh: keep it as a regression fixture: cp it to $fx/fuzz/${family:+$family/}NAME-OF-THE-FAULT" >&2
fi
bash "$here/judge_slow.sh" "$artifacts" "$started" "$slow_times" || { [ $rc -ne 0 ] || rc=1; }
exit $rc
