#!/usr/bin/env bash
# Executable size against the packed front end: what the executable carries beyond the asset blob
# (code, libraries' static parts, tables) must stay under 3 MiB.
#
#   bench/size.sh <build dir> [web dir]
set -euo pipefail
build=${1:?usage: bench/size.sh <build dir> [web dir]}
web=${2:-$(dirname "$0")/../web}
binary=$build/vocanto
blob=$build/assets/web.blob
limit=$((3 * 1024 * 1024))

stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
strip -o "$stripped" "$binary"

bytes() { stat -c %s "$1"; }
mib() { awk -v b="$1" 'BEGIN { printf "%.2f MiB", b / 1048576 }'; }
web_bytes=$(find "$web" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
blob_bytes=$(bytes "$blob")

echo "front end web/: $(mib "$web_bytes") in $(find "$web" -type f | wc -l) files; packed blob: $(mib "$blob_bytes")" \
  "($(awk -v a="$blob_bytes" -v b="$web_bytes" 'BEGIN { printf "%.0f", 100 * (1 - a / b) }') % smaller)"
for form in "as built:$binary" "stripped:$stripped"; do
  name=${form%%:*} file=${form#*:}
  total=$(bytes "$file")
  beyond=$((total - blob_bytes))
  verdict=$([[ $beyond -lt $limit ]] && echo met || echo MISSED)
  printf 'executable %-9s %s, beyond the blob %s  target < 3.00 MiB  %s\n' "$name" "$(mib "$total")" "$(mib "$beyond")" "$verdict"
done
echo "largest sections of the stripped executable:"
size -A "$stripped" | awk '$1 ~ /^\./ && $2 > 0' | sort -k2 -n -r | awk 'NR <= 5 { printf "  %-20s %s\n", $1, $2 }'
