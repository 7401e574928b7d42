#!/usr/bin/env bash
# Fetches the ISO 9660 test images of Debian's source package "libcdio" into
# $1 (joliet, copying, copying-rr, bad-dir, malformed, malformed2). Only the
# orig tarball downloads here (the Debian tarball of that version is gone).
set -euo pipefail
exec bash "$(dirname "${BASH_SOURCE[0]}")/../fetch-orig-files.sh" libcdio \
  '/test/data/(joliet|copying|copying-rr|bad-dir|malformed|malformed2)\.iso$' "$1"
