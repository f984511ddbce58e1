#!/usr/bin/env bash
# Starts a Vocanto executable on the current X display with an empty home, waits (bounded) for its
# window to be mapped, checks that the process is still alive, prints the window's identity and ends
# the app. Usage (normally under xvfb-run): smoke-start.sh /usr/bin/vocanto [timeout seconds]
# Prints: WM_CLASS=<instance>,<class>, GTK_APPLICATION_ID=<id>, WINDOW_TITLE=<title>,
# WINDOW_ICON=<width>, <height>, <ARGB pixels>; then the
# app's standard error between the lines "--- stderr" and "--- end".
set -euo pipefail

app=${1:?usage: smoke-start.sh <executable> [timeout seconds]}
timeout_s=${2:-60}
: "${DISPLAY:?no X display: run under xvfb-run}"

scratch=$(mktemp -d)
export HOME=$scratch/home XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache XDG_STATE_HOME=$scratch/state
mkdir -p "$HOME"

"$app" 2>"$scratch/stderr" >/dev/null &
pid=$!
cleanup() {
  kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# The window belongs to the process through _NET_WM_PID; poll for it until the deadline.
window=""
deadline=$((SECONDS + timeout_s))
while [[ -z $window ]]; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "the app ended before its window appeared; its standard error:" >&2
    cat "$scratch/stderr" >&2
    exit 1
  fi
  if ((SECONDS >= deadline)); then
    echo "no window of the app appeared within ${timeout_s} s" >&2
    exit 1
  fi
  window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1 || true)
  [[ -n $window ]] || sleep 0.2
done

# A window that opens and the process dying right after is a failed start too: the page must load
# without bringing the process down. Wait for the first data-document read, which the page makes
# once its scripts run, bounded like the window.
while ! grep -q '^\[read_data_file\]' "$scratch/stderr"; do
  kill -0 "$pid" 2>/dev/null || { echo "the app ended after its window appeared" >&2; cat "$scratch/stderr" >&2; exit 1; }
  ((SECONDS < deadline)) || { echo "the page made no data-document read within ${timeout_s} s" >&2; exit 1; }
  sleep 0.2
done
kill -0 "$pid" 2>/dev/null || { echo "the app ended after its page loaded" >&2; exit 1; }

wm_class=$(xprop -id "$window" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "\(.*\)", "\(.*\)"$/\1,\2/p')
app_id=$(xprop -id "$window" _GTK_APPLICATION_ID | sed -n 's/^_GTK_APPLICATION_ID(UTF8_STRING) = "\(.*\)"$/\1/p')
echo "WM_CLASS=$wm_class"
echo "GTK_APPLICATION_ID=$app_id"
echo "WINDOW_TITLE=$(xdotool getwindowname "$window")"
# width, height, then one ARGB number per pixel
echo "WINDOW_ICON=$(xprop -id "$window" -notype 32c _NET_WM_ICON | sed -n 's/^_NET_WM_ICON = //p')"
echo "--- stderr"
cat "$scratch/stderr"
echo "--- end"
