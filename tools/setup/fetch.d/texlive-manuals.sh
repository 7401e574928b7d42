#!/usr/bin/env bash
# Fetches the PDF manuals of Debian's binary package
# "texlive-latex-recommended-doc" into $1, side by side (xcolor, fontspec,
# microtype and about 150 more, made by pdfTeX, LuaTeX and xdvipdfmx: object
# streams, reals written ".5", links to other manuals), with the package's
# version in $1/SOURCE_VERSION. They are read as real files other programs
# wrote; their licences do not let them be committed.
set -euo pipefail
pkg=texlive-latex-recommended-doc
dest=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get -o APT::Sandbox::User=root -qq download "$pkg" >/dev/null)
deb=$(ls "$work/${pkg}_"*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { echo "no $pkg package" >&2; exit 1; }
dpkg-deb -x "$deb" "$work/x"
rm -rf "$dest.tmp"
mkdir -p "$dest.tmp"
find "$work/x" -type f -name '*.pdf' -exec cp {} "$dest.tmp/" \;
[ -s "$dest.tmp/xcolor.pdf" ] || { echo "no xcolor.pdf in $deb" >&2; exit 1; }
dpkg-deb -f "$deb" Version > "$dest.tmp/SOURCE_VERSION"
rm -rf "$dest"
mv "$dest.tmp" "$dest"
cat "$dest/SOURCE_VERSION"
