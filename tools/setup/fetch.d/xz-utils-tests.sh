#!/usr/bin/env bash
# Fetches the .xz files of the test suite in Debian's source package
# "xz-utils" into $1: streams whose block checks (CRC-32, CRC-64, SHA-256)
# do not match their data, and good files of every structure, written by the
# format's own developers.
set -euo pipefail
exec bash "$(dirname "${BASH_SOURCE[0]}")/../fetch-orig-files.sh" xz-utils '(^|/)tests/files/[^/]*\.xz$' "$1"
