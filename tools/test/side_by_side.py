#!/usr/bin/env python3
"""Runs two builds of the command line side by side over damaged copies of
fixtures: each input is listed and extracted (or, for the stream
decompressor, decompressed) by both, and the exit status, what was printed
and the sha256 of every extracted file are compared. For a change that must
not change behaviour (a refactoring): no input may differ.

  side_by_side.py --old CLI:MODULE --new CLI:MODULE [--per-family N] [--seed S]
                  [--jobs J] [--limit BYTES] [--option ARG]... FAMILY=GLOB[,GLOB...] ...
  FAMILY:METHOD=GLOB   decompress with METHOD (zlib, lzma, ...) instead of
                       listing and extracting

CLI is a ulm-cli binary and MODULE the libulmeck.so it loads (ULM_MODULE):
copy both of each build aside first, so that a rebuild cannot change them
during the run. For example:

  side_by_side.py --old /tmp/old/ulm-cli:/tmp/old/libulmeck.so \
      --new /tmp/new/ulm-cli:/tmp/new/libulmeck.so \
      'zip=tests/fixtures/zip-methods/*.zip' 'lzma:lzma=tests/fixtures/stream/*.lzma'

Each family's inputs are its files unchanged and N damaged copies, made in
turn from its files at seeded positions: a quarter cut short, the rest with
one byte flipped (half of those in the first 4 KiB, where the headers are).
Every member is extracted with a limit (--limit, 16 MiB) so that no input
runs long. Each --option is passed on to every listing and extraction (for
the embedded-archive search: --option=--embedded --option=always). Prints
one line per family and every difference; exits 1 when anything differed.
"""
import argparse
import glob
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

TIMEOUT = 60


def mutants(files, n, rng):
    """(label, bytes) for every file unchanged, then n damaged copies."""
    data = {f: open(f, "rb").read() for f in files}
    for f in files:
        yield f"{os.path.basename(f)}", data[f]
    for i in range(n):
        f = files[i % len(files)]
        b = bytearray(data[f])
        if not b:
            continue
        if rng.random() < 0.25:
            cut = rng.randrange(len(b))
            yield f"{os.path.basename(f)}@cut{cut}", bytes(b[:cut])
            continue
        head = min(len(b), 4096)
        pos = rng.randrange(head) if rng.random() < 0.5 else rng.randrange(len(b))
        b[pos] ^= rng.randrange(1, 256)
        yield f"{os.path.basename(f)}@{pos}^{b[pos] ^ data[f][pos]:02x}", bytes(b)


def run(side, args, work):
    cli, module = side
    env = dict(os.environ, ULM_MODULE=module)
    env.pop("ULM_SOURCES", None)
    try:
        p = subprocess.run([cli] + args, env=env, capture_output=True, timeout=TIMEOUT)
        out = (p.returncode, p.stdout.replace(work.encode(), b"WORK"), p.stderr.replace(work.encode(), b"WORK"))
    except subprocess.TimeoutExpired:
        out = ("timeout", b"", b"")
    return out


def tree(d):
    """Relative path and sha256 of every file below d."""
    found = []
    for root, _, names in os.walk(d):
        for n in names:
            p = os.path.join(root, n)
            with open(p, "rb") as f:
                found.append((os.path.relpath(p, d), hashlib.sha256(f.read()).hexdigest()))
    return sorted(found)


def outcome(side, path, method, limit, options):
    """Everything one build shows of one input."""
    work = tempfile.mkdtemp(prefix="sbs-")
    try:
        lim = ["--limit", str(limit)] if limit else []
        if method:
            out = os.path.join(work, "out")
            r = run(side, ["decompress", method, path, out] + lim, work)
            return (r, tree(work))
        listing = run(side, ["list", path] + options, work)
        dest = os.path.join(work, "x")
        extracted = run(side, ["extract", path, dest] + lim + options, work)
        return (listing, extracted, tree(work))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--old", required=True)
    ap.add_argument("--new", required=True)
    ap.add_argument("--per-family", type=int, default=300)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--limit", type=int, default=16 << 20)
    ap.add_argument("--option", action="append", default=[])
    ap.add_argument("families", nargs="+")
    a = ap.parse_args()
    old, new = tuple(a.old.split(":", 1)), tuple(a.new.split(":", 1))
    inputs_dir = tempfile.mkdtemp(prefix="sbs-in-")
    total = differ = 0
    try:
        for fam in a.families:
            name, globs = fam.split("=", 1)
            name, _, method = name.partition(":")
            files = sorted(f for g in globs.split(",") for f in glob.glob(g) if os.path.isfile(f))
            if not files:
                print(f"{name}: no files", file=sys.stderr)
                return 2
            rng = random.Random(f"{a.seed}:{name}")
            jobs = []
            for i, (label, data) in enumerate(mutants(files, a.per_family, rng)):
                p = os.path.join(inputs_dir, f"{name.replace('/', '_')}-{i:05d}{os.path.splitext(label.split('@')[0])[1]}")
                with open(p, "wb") as f:
                    f.write(data)
                jobs.append((label, p))

            def both(job):
                label, p = job
                return label, outcome(old, p, method, a.limit, a.option), outcome(new, p, method, a.limit, a.option)

            fam_differ = 0
            with ThreadPoolExecutor(a.jobs) as ex:
                for label, o, n in ex.map(both, jobs):
                    if o != n:
                        fam_differ += 1
                        print(f"  DIFF {name} {label}\n    old: {o!r:.600}\n    new: {n!r:.600}")
            print(f"{name}: {len(jobs)} inputs, {fam_differ} differ")
            total += len(jobs)
            differ += fam_differ
    finally:
        shutil.rmtree(inputs_dir, ignore_errors=True)
    print(f"all: {total} inputs, {differ} differ")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
