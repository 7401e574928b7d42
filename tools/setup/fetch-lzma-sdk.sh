#!/usr/bin/env bash
# Fetches the LZMA SDK C decoders from Debian's source package "7zip" into
# $1 (a git-ignored folder), without touching the system's apt state: a
# private deb-src list derived from the machine's own apt sources, and a
# private lists folder.
set -euo pipefail
dest=$1
files=(LzmaDec.c LzmaDec.h Lzma2Dec.c Lzma2Dec.h Ppmd.h Ppmd7.c Ppmd7.h Ppmd7Dec.c Ppmd8.c Ppmd8.h Ppmd8Dec.c
       Bra.c Bra86.c Bra.h 7zTypes.h 7zWindows.h Compiler.h CpuArch.c CpuArch.h Precomp.h RotateDefs.h)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/archives/partial"

# deb822 sources: keep URIs, Suites, Components and Signed-By, make them deb-src.
{
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN{RS=""; FS="\n"} {
           out=""; for (i=1;i<=NF;i++) { if ($i ~ /^(URIs|Suites|Components|Signed-By):/) out=out $i "\n" }
           if (out != "") printf "Types: deb-src\n%s\n", out }' "$f"
  done
} > "$work/src.sources"
# One-line sources, if any.
{
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^deb \(.*\)$/deb-src \1/p' "$f"
  done
} > "$work/src.list"

opts=(-o "Dir::Etc::SourceList=$work/src.list" -o "Dir::Etc::SourceParts=$work/parts"
      -o "Dir::State::Lists=$work/lists" -o "Dir::Cache::Archives=$work/archives" -o "APT::Get::List-Cleanup=0"
      -o "Debug::NoLocking=1")
mkdir -p "$work/parts"
cp "$work/src.sources" "$work/parts/src.sources"
apt-get -o APT::Sandbox::User=root "${opts[@]}" -qq update >/dev/null
(cd "$work" && apt-get -o APT::Sandbox::User=root "${opts[@]}" -qq source --download-only 7zip >/dev/null)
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
