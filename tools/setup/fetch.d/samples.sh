#!/usr/bin/env bash
# Links the real sample archives kept beside the project (shared/samples: RAR,
# ACE, ZOO, DMG files and an ACE reference reader) into $1. They are test data
# that may not be committed; when the folder is absent the script fails and
# the tests that need the samples skip.
set -euo pipefail
dest=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
src=$root/../shared/samples
[ -d "$src" ] || { echo "no samples folder at $src" >&2; exit 1; }
src=$(cd "$src" && pwd)
for d in "$src"/*/; do
  name=$(basename "$d")
  ln -sfn "$d" "$dest/$name"
done
