#!/usr/bin/env bash
# Fetches the .xz files of the test suite in Debian's source package
# "xz-utils" into $1: streams whose block checks (CRC-32, CRC-64, SHA-256)
# do not match their data, and good files of every structure, written by the
# format's own developers. Only those files are unpacked; nothing else of the
# package is kept.
set -euo pipefail
dest=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$(dirname "${BASH_SOURCE[0]}")/../apt-source.sh" xz-utils "$work"
orig=$(ls "$work"/xz-utils_*.orig.tar.* | head -n 1)
version=$(basename "$orig" | sed -e 's/^xz-utils_//' -e 's/\.orig\.tar\..*$//')

tar -tf "$orig" | grep -E '(^|/)tests/files/[^/]*\.xz$' > "$work/members" || true
[ -s "$work/members" ] || { echo "no test files in $orig" >&2; exit 1; }
mkdir -p "$work/x"
tar -xf "$orig" -C "$work/x" -T "$work/members"

rm -rf "$dest.tmp"
mkdir -p "$dest.tmp"
while IFS= read -r m; do cp "$work/x/$m" "$dest.tmp/"; done < "$work/members"
echo "$version" > "$dest.tmp/SOURCE_VERSION"
rm -rf "$dest"
mv "$dest.tmp" "$dest"
echo "$version"
