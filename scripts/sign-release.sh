#!/usr/bin/env bash
# Signs an update package for the version it is published as. The trusted
# comment (which the signature covers) carries "version:<version>", so the
# program refuses the package when a manifest announces it as any other
# version: an old signed package cannot be passed off as a newer release.
#   scripts/sign-release.sh [-l] <secret key> <package> <version> [signature file]
# The signature file defaults to <package>.minisig; the manifest's
# `signature` is its base64 text. -l makes a signature over the bytes
# themselves instead of over their BLAKE2b-512 digest.
set -euo pipefail
legacy=()
if [ "${1:-}" = "-l" ]; then legacy=(-l); shift; fi
if [ $# -lt 3 ] || [ $# -gt 4 ]; then
    echo "usage: $0 [-l] <secret key> <package> <version> [signature file]" >&2
    exit 2
fi
key="$1" package="$2" version="$3" signature="${4:-$2.minisig}"
# A TAB or a line end would end the field or the comment early.
if [ -z "$version" ] || [[ "$version" == *[$'\t\r\n']* ]]; then
    echo "$0: the version must be a non-empty text on one line without a TAB" >&2
    exit 2
fi
exec minisign -S "${legacy[@]}" -s "$key" -m "$package" -x "$signature" \
    -t "timestamp:$(date +%s)"$'\t'"version:$version"$'\t'"file:$(basename -- "$package")"
