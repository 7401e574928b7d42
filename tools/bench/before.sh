# Sourced by run.sh: builds the command line and the in-memory inflate timer
# of an earlier revision once (into the bench folder) so that cases can show
# a figure before and after a change in one run. The revision is the one just
# before the work on the families behind their peers (the host's copying
# path, LZX, XPRESS, uudecode, base64); ULM_BENCH_BEFORE names another, and
# ULM_BENCH_BEFORE=none turns the "before" lines off.
#
# Exports ULM_CLI_BEFORE and ULM_INFLATE_BENCH_BEFORE when the build works;
# cases print their "before" lines only when these are set.
before_rev=${ULM_BENCH_BEFORE:-611e01b2ac2ba4363bd076c3f5566d6ec17986a3}
if [ "$before_rev" != none ]; then
  before_dir=$ULM_BENCH_DIR/before-${before_rev:0:12}
  if [ ! -x "$before_dir/build/ulm-cli" ] || [ ! -x "$before_dir/build/inflate_bench" ]; then
    # On stderr: ./ulm bench tells the time so far under this line while the
    # build runs (its own lines go to the log).
    echo "bench: building revision ${before_rev:0:12} for the before figures (once)" >&2
    rm -rf "$before_dir"
    mkdir -p "$before_dir/src"
    if git -C "$ULM_ROOT" archive "$before_rev" | tar -x -C "$before_dir/src" &&
       ln -sfn "$ULM_ROOT/.cache" "$before_dir/src/.cache" &&
       cmake -S "$before_dir/src" -B "$before_dir/build" -DCMAKE_BUILD_TYPE=Release >"$before_dir/build.log" 2>&1 &&
       cmake --build "$before_dir/build" -j"${ULM_JOBS:-$(nproc)}" --target ulm-cli inflate_bench >>"$before_dir/build.log" 2>&1; then
      :
    else
      echo "bench: the before build failed (see $before_dir/build.log); before lines left out" >&2
    fi
  fi
  if [ -x "$before_dir/build/ulm-cli" ] && [ -x "$before_dir/build/inflate_bench" ]; then
    export ULM_CLI_BEFORE=$before_dir/build/ulm-cli ULM_INFLATE_BENCH_BEFORE=$before_dir/build/inflate_bench
  fi
fi
