#!/usr/bin/env bash
# Runs the real-app suite, or one of its files, several times in a row on a loaded machine: every
# core busy and two disk writers (stress-ng), while a second copy of the sync test files runs
# beside it, over and over. The load is started and stopped here; `make test` never starts it.
#
#   tools/suite-under-load.sh [runs] [test file...]
#   tools/suite-under-load.sh 3                           # the whole real-app suite, three times
#   tools/suite-under-load.sh 10 tests/app/crash.test.mjs # the crash test, ten times
#
# Stops at the first failing run. Needs a build (make build build-updates) and stress-ng.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
shift || true
files=("$@")
((${#files[@]})) || files=(tests/app/*.test.mjs)

command -v stress-ng >/dev/null || { echo "stress-ng is not installed (apt-get install stress-ng)" >&2; exit 2; }
work=$(mktemp -d -t vocanto-load-XXXXXX)
pids=()
stop_load() {
  for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap stop_load EXIT

BIN=$PWD/build/vocanto-automation
UPDATES_BIN=$PWD/build-updates/vocanto-automation
# The runs beside take the first free display from :99 on, the measured runs from :200 on, so that
# two starts at the same moment never reach for the same display.
XVFB_BESIDE=(xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp")
XVFB=(xvfb-run -a -n 200 -s "-screen 0 1600x1200x24 -nolisten tcp")
NODE_TEST=(node --experimental-vm-modules --disable-warning=ExperimentalWarning --test --test-reporter=spec)

# Each load in a process group of its own, so that stopping it stops all it started.
(cd "$work" && exec setsid stress-ng --cpu "$(nproc)" --hdd 2 --temp-path "$work" --quiet) &
pids+=($!)
setsid bash -c '
  while true; do
    if VOCANTO_BIN="$1" "${@:2}" --test-concurrency=3 tests/app/sync*.test.mjs >> "'"$work"'/beside.log" 2>&1; then
      echo "beside: passed" >> "'"$work"'/beside.log"
    else
      echo "beside: failed" >> "'"$work"'/beside.log"
    fi
  done' _ "$BIN" "${XVFB_BESIDE[@]}" "${NODE_TEST[@]}" &
pids+=($!)

passed=0
for ((run = 1; run <= runs; run++)); do
  started=$(date +%s)
  if VOCANTO_BIN=$BIN VOCANTO_UPDATES_BIN=$UPDATES_BIN VOCANTO_UPDATE_TEST_PORT=${VOCANTO_UPDATE_TEST_PORT:-27815} \
      "${XVFB[@]}" "${NODE_TEST[@]}" --test-concurrency=1 "${files[@]}" > "$work/run-$run.log" 2>&1; then
    passed=$((passed + 1))
    echo "run $run of $runs: passed in $(( $(date +%s) - started )) s ($(grep -m1 -E '^(ℹ|#) pass' "$work/run-$run.log"))"
  else
    echo "run $run of $runs: FAILED after $(( $(date +%s) - started )) s"
    grep -E '^not ok|^✖|^(ℹ|#) (pass|fail)|Error|error:|timed out' "$work/run-$run.log" | head -40
    cp "$work/run-$run.log" "${TMPDIR:-/tmp}/vocanto-load-failed-run.log"
    echo "the whole output: ${TMPDIR:-/tmp}/vocanto-load-failed-run.log"
    break
  fi
done
beside_passed=$(grep -c '^beside: passed' "$work/beside.log" 2>/dev/null || true)
beside_failed=$(grep -c '^beside: failed' "$work/beside.log" 2>/dev/null || true)
echo "beside: the three sync test files at once, ${beside_passed:-0} runs passed, ${beside_failed:-0} failed"
if [[ ${beside_failed:-0} != 0 ]]; then
  cp "$work/beside.log" "${TMPDIR:-/tmp}/vocanto-load-beside.log"
  echo "their output: ${TMPDIR:-/tmp}/vocanto-load-beside.log"
fi
echo "passed $passed of $runs runs under load"
((passed == runs))
