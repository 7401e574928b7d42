#!/usr/bin/env bash
# Fetches the LZMA SDK C decoders from Debian's source package "7zip" into
# $1 (a git-ignored folder), without touching the system's apt state (see
# apt-source.sh).
set -euo pipefail
dest=$1
files=(LzmaDec.c LzmaDec.h Lzma2Dec.c Lzma2Dec.h Ppmd.h Ppmd7.c Ppmd7.h Ppmd7Dec.c Ppmd7aDec.c Ppmd8.c Ppmd8.h Ppmd8Dec.c
       Bra.c Bra86.c Bra.h 7zTypes.h 7zWindows.h Compiler.h CpuArch.c CpuArch.h Precomp.h RotateDefs.h)

work=$(mktemp -d)
# The files gather in a folder of this run's own beside $dest, put in
# place whole at the end: two runs at once never mix their files.
mkdir -p "$(dirname "$dest")"
tmp=$(mktemp -d "$dest.tmp.XXXXXX")
chmod 755 "$tmp"
trap 'rm -rf "$work" "$tmp"' EXIT
bash "$(dirname "${BASH_SOURCE[0]}")/apt-source.sh" 7zip "$work"
orig=$(ls "$work"/7zip_*.orig.tar.* | head -n 1)
version=$(basename "$orig" | sed -e 's/^7zip_//' -e 's/\.orig\.tar\..*$//')

mkdir -p "$work/x"
tar -xf "$orig" -C "$work/x"
src=$(dirname "$(find "$work/x" -path '*/C/LzmaDec.c' | head -n 1)")
for f in "${files[@]}"; do
  [ -f "$src/$f" ] && cp "$src/$f" "$tmp/"
done
echo "$version" > "$tmp/SOURCE_VERSION"
rm -rf "$dest"
mv -T "$tmp" "$dest"
echo "$version"
