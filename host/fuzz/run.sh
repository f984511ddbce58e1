#!/usr/bin/env bash
# Runs each fuzz target for a bounded time, starting from the committed seed corpus; what a run
# learns goes to a corpus folder inside the build folder, never into the repository. Stops at the
# first finding (the target's crash report and the input are kept in the build folder).
#   host/fuzz/run.sh <build folder> <seconds per target>
set -euo pipefail
build=${1:?build folder}
seconds=${2:?seconds per target}
here=$(cd "$(dirname "$0")" && pwd)

# The package reader's seeds are made by the unit tests' package maker, not committed.
mkdir -p "$build/corpus/anki_package"
"$build/anki_package_fuzzer" --write-seeds="$build/corpus/anki_package" >/dev/null 2>&1

for target in request_path bridge_message document_name speech recovery_record anki_package; do
  mkdir -p "$build/corpus/$target" "$build/findings"
  log="$build/$target.log"
  if ! "$build/${target}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$build/findings/$target-" "$build/corpus/$target" "$here/corpus/$target" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $target found a fault; see $log and $build/findings/" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz: $target: $runs executions in ${seconds} s, no findings"
done
