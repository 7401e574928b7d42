#!/usr/bin/env bash
# Fetches the RAR files of the test suite in Debian's source package
# "libarchive" into $1: RAR 2.9 and 5.0 archives with PPMd blocks, filters,
# large dictionaries and damaged data that no free tool here can make. The
# suite keeps them uuencoded (test_*.rar.uu and test_*.rar*.uu); they are
# decoded here and nothing else of the package is kept.
set -euo pipefail
dest=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$(dirname "${BASH_SOURCE[0]}")/../apt-source.sh" libarchive "$work"
orig=$(ls "$work"/libarchive_*.orig.tar.* | head -n 1)
version=$(basename "$orig" | sed -e 's/^libarchive_//' -e 's/\.orig\.tar\..*$//')

tar -tf "$orig" | grep -E '(^|/)test_[^/]*\.rar[^/]*\.uu$' > "$work/members" || true
[ -s "$work/members" ] || { echo "no RAR test files in $orig" >&2; exit 1; }
mkdir -p "$work/x"
tar -xf "$orig" -C "$work/x" -T "$work/members"

rm -rf "$dest.tmp"
mkdir -p "$dest.tmp"
# uudecode is in sharutils; Python's binascii does the same without it. One
# Python for every file: a start per file (through a version manager's shim
# where there is one) cost seconds each on a busy machine, taken from the
# builds that run beside this fetch.
python3 - "$work/members" "$work/x" "$dest.tmp" <<'PY'
import binascii, os, sys
listed, src, dest = sys.argv[1:4]
with open(listed) as members:
    names = [line.rstrip('\n') for line in members if line.strip()]
for m in names:
    out = bytearray()
    started = False
    with open(os.path.join(src, m), 'rb') as f:
        for line in f:
            if not started:
                started = line.startswith(b'begin ')
                continue
            if line.strip() == b'end':
                break
            if not line.strip():
                continue
            try:
                out += binascii.a2b_uu(line)
            except binascii.Error:
                # Some encoders pad lines differently: decode by the length byte.
                n = (line[0] - 32) & 63
                out += binascii.a2b_uu(line.rstrip(b'\r\n') + b'`' * 4)[:n]
    name = os.path.basename(m)[:-len('.uu')]
    with open(os.path.join(dest, name), 'wb') as f:
        f.write(out)
PY
echo "$version" > "$dest.tmp/SOURCE_VERSION"
rm -rf "$dest"
mv "$dest.tmp" "$dest"
echo "$version"
