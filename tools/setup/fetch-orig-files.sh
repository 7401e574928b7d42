#!/usr/bin/env bash
# fetch-orig-files.sh PACKAGE REGEX DEST: the files of Debian's source package
# PACKAGE whose paths in its orig tarball match REGEX (grep -E), copied side
# by side into DEST, with the upstream version in DEST/SOURCE_VERSION; nothing
# else of the package is kept. Only the orig tarball is needed, so a source
# fetch that fails once it has arrived is fine. Prints the version.
set -euo pipefail
pkg=$1
pattern=$2
dest=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$(dirname "${BASH_SOURCE[0]}")/apt-source.sh" "$pkg" "$work" || true
orig=$(ls "$work/${pkg}_"*.orig.tar.* 2>/dev/null | head -n 1)
[ -n "$orig" ] || { echo "no $pkg orig tarball" >&2; exit 1; }
version=$(basename "$orig" | sed -e "s/^${pkg}_//" -e 's/\.orig\.tar\..*$//')
tar -tf "$orig" | grep -E "$pattern" > "$work/members" || true
[ -s "$work/members" ] || { echo "no files matching $pattern in $orig" >&2; exit 1; }
mkdir -p "$work/x"
tar -xf "$orig" -C "$work/x" -T "$work/members"
rm -rf "$dest.tmp"
mkdir -p "$dest.tmp"
while IFS= read -r m; do cp "$work/x/$m" "$dest.tmp/"; done < "$work/members"
echo "$version" > "$dest.tmp/SOURCE_VERSION"
rm -rf "$dest"
mv "$dest.tmp" "$dest"
echo "$version"
