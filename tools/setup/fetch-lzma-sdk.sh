#!/usr/bin/env bash
# Fetches the LZMA SDK C decoders from Debian's source package "7zip" into
# $1 (a git-ignored folder), without touching the system's apt state (see
# apt-source.sh).
set -euo pipefail
dest=$1
files=(LzmaDec.c LzmaDec.h Lzma2Dec.c Lzma2Dec.h Ppmd.h Ppmd7.c Ppmd7.h Ppmd7Dec.c Ppmd7aDec.c Ppmd8.c Ppmd8.h Ppmd8Dec.c
       Bra.c Bra86.c Bra.h 7zTypes.h 7zWindows.h Compiler.h CpuArch.c CpuArch.h Precomp.h RotateDefs.h)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$(dirname "${BASH_SOURCE[0]}")/apt-source.sh" 7zip "$work"
orig=$(ls "$work"/7zip_*.orig.tar.* | head -n 1)
version=$(basename "$orig" | sed -e 's/^7zip_//' -e 's/\.orig\.tar\..*$//')

mkdir -p "$work/x"
tar -xf "$orig" -C "$work/x"
src=$(dirname "$(find "$work/x" -path '*/C/LzmaDec.c' | head -n 1)")
rm -rf "$dest.tmp"
mkdir -p "$dest.tmp"
for f in "${files[@]}"; do
  [ -f "$src/$f" ] && cp "$src/$f" "$dest.tmp/"
done
echo "$version" > "$dest.tmp/SOURCE_VERSION"
rm -rf "$dest"
mv "$dest.tmp" "$dest"
echo "$version"
