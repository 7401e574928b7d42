#!/usr/bin/env bash
# apt-source.sh PACKAGE DIR: downloads the Debian source package PACKAGE
# (its .dsc and tarballs, nothing unpacked) into DIR without touching the
# system's apt state: a private deb-src list derived from the machine's own
# apt sources, and private lists and archives folders inside DIR.
set -euo pipefail
pkg=$1
work=$2
mkdir -p "$work/lists/partial" "$work/archives/partial" "$work/parts"

# deb822 sources: keep URIs, Suites, Components and Signed-By, make them deb-src.
{
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN{RS=""; FS="\n"} {
           out=""; for (i=1;i<=NF;i++) { if ($i ~ /^(URIs|Suites|Components|Signed-By):/) out=out $i "\n" }
           if (out != "") printf "Types: deb-src\n%s\n", out }' "$f"
  done
} > "$work/parts/src.sources"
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
apt-get -o APT::Sandbox::User=root "${opts[@]}" -qq update >/dev/null
(cd "$work" && apt-get -o APT::Sandbox::User=root "${opts[@]}" -qq source --download-only "$pkg" >/dev/null)
