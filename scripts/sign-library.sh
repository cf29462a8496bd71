#!/usr/bin/env bash
# Signs a library (or any file) the way the installer checks it:
#   sign-library.sh LIB CERT KEY [CHAIN]
# CERT and KEY are the signer's PEM certificate and key, CHAIN an optional PEM file of intermediate
# authorities to carry in the signature. LIB is rewritten in place as
#   <content> <CMS SignedData, DER, detached, over <content>> <length of the DER: 4 bytes, big-endian> "ZOVSIG01"
# A signature already appended to LIB is replaced, so signing twice gives one signature.
set -euo pipefail

if (($# < 3 || $# > 4)); then
  echo "usage: sign-library.sh LIB CERT KEY [CHAIN]" >&2
  exit 2
fi
lib=$1 cert=$2 key=$3 chain=${4:-}
magic=ZOVSIG01
for f in "$lib" "$cert" "$key" ${chain:+"$chain"}; do
  [[ -f $f ]] || { echo "sign-library: $f: no such file" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

size=$(stat -c %s "$lib")
content_size=$size
if ((size >= 12)) && tail -c 8 "$lib" | cmp -s - <(printf '%s' "$magic"); then
  der_size=$(tail -c 12 "$lib" | head -c 4 | od -An -tu1 | awk '{ print (($1 * 256 + $2) * 256 + $3) * 256 + $4 }')
  if ((der_size + 12 > size)); then
    echo "sign-library: $lib: damaged signature trailer" >&2
    exit 1
  fi
  content_size=$((size - 12 - der_size))
fi
head -c "$content_size" "$lib" >"$work/content"

openssl cms -sign -binary -md sha256 -in "$work/content" -signer "$cert" -inkey "$key" \
  ${chain:+-certfile "$chain"} -outform DER -out "$work/signature.der"

der_size=$(stat -c %s "$work/signature.der")
{
  cat "$work/content" "$work/signature.der"
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((der_size >> 24 & 255)) $((der_size >> 16 & 255)) \
    $((der_size >> 8 & 255)) $((der_size & 255)))"
  printf '%s' "$magic"
} >"$work/signed"

# Replace the file in one step, keeping its mode.
target_dir=$(dirname "$lib")
staged=$(mktemp "$target_dir/.sign-library.XXXXXX")
cat "$work/signed" >"$staged"
chmod --reference="$lib" "$staged"
mv -f "$staged" "$lib"
