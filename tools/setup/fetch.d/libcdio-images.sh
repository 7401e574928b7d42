#!/usr/bin/env bash
# Fetches the ISO 9660 test images of Debian's source package "libcdio" into
# $1 (joliet, copying, copying-rr, bad-dir, malformed, malformed2). Only the
# orig tarball downloads here (the Debian tarball of that version is gone),
# so a failed source fetch is fine as long as the orig tarball arrived.
set -euo pipefail
dest=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$(dirname "${BASH_SOURCE[0]}")/../apt-source.sh" libcdio "$work" || true
orig=$(ls "$work"/libcdio_*.orig.tar.* 2>/dev/null | head -n 1)
[ -n "$orig" ] || { echo "no libcdio orig tarball" >&2; exit 1; }
version=$(basename "$orig" | sed -e 's/^libcdio_//' -e 's/\.orig\.tar\..*$//')
tar -tf "$orig" | grep -E '/test/data/(joliet|copying|copying-rr|bad-dir|malformed|malformed2)\.iso$' > "$work/members"
[ -s "$work/members" ] || { echo "no test images in $orig" >&2; exit 1; }
mkdir -p "$work/x"
tar -xf "$orig" -C "$work/x" -T "$work/members"
rm -rf "$dest.tmp"
mkdir -p "$dest.tmp"
while IFS= read -r m; do cp "$work/x/$m" "$dest.tmp/"; done < "$work/members"
echo "$version" > "$dest.tmp/SOURCE_VERSION"
rm -rf "$dest"
mv "$dest.tmp" "$dest"
echo "$version"
