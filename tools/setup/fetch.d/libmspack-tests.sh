#!/usr/bin/env bash
# Fetches the cabinet files of the test suite in Debian's source package
# "libmspack" into $1: real LZX, Quantum, MSZIP, mixed-folder, multi-part and
# hostile cabinets that no free tool here can make. Only the cabinets are
# unpacked; nothing else of the package is kept.
set -euo pipefail
dest=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$(dirname "${BASH_SOURCE[0]}")/../apt-source.sh" libmspack "$work"
orig=$(ls "$work"/libmspack_*.orig.tar.* | head -n 1)
version=$(basename "$orig" | sed -e 's/^libmspack_//' -e 's/\.orig\.tar\..*$//')

# The members below a test/ folder whose names end in .cab (any case).
tar -tf "$orig" | grep -E '(^|/)test/.*\.[cC][aA][bB]$' > "$work/members" || true
[ -s "$work/members" ] || { echo "no test cabinets in $orig" >&2; exit 1; }
mkdir -p "$work/x"
tar -xf "$orig" -C "$work/x" -T "$work/members"

rm -rf "$dest.tmp"
mkdir -p "$dest.tmp"
while IFS= read -r m; do
  rel=${m#*test/}
  mkdir -p "$dest.tmp/$(dirname "$rel")"
  cp "$work/x/$m" "$dest.tmp/$rel"
done < "$work/members"
echo "$version" > "$dest.tmp/SOURCE_VERSION"
rm -rf "$dest"
mv "$dest.tmp" "$dest"
echo "$version"
