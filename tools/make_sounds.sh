#!/usr/bin/env bash
# Makes the three sound effects in web/sounds/ with sox: a rising two-note chime for a right
# answer, a short soft low "no" for a wrong one and a small fanfare for a finished session.
# Every effect is 24-bit stereo PCM at 96 kHz; correct.wav carries the extensible WAVE header,
# the other two the plain one. Re-running rewrites the same files.
set -euo pipefail
cd "$(dirname "$0")/.."

OUT=web/sounds
RATE=96000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$OUT"

# -R: fixed seeds wherever sox would use randomness; -D: no dither (we stay at 24 bits).
SOX=(sox -R -D)
FORMAT=(-r "$RATE" -b 24 -c 2)

# tone FILE START LENGTH FREQ GAIN_DB PAN
# A soft bell-like note: the fundamental with quieter second and third partials, a 6 ms attack
# and a long smooth decay, placed START seconds into the clip and panned a little (-1 … 1).
tone() {
  local file=$1 start=$2 length=$3 freq=$4 gain=$5 pan=$6
  local f2 f3 left right
  f2=$(awk -v f="$freq" 'BEGIN { printf "%.3f", f * 2 }')
  f3=$(awk -v f="$freq" 'BEGIN { printf "%.3f", f * 3 }')
  left=$(awk -v p="$pan" 'BEGIN { printf "%.3f", (1 - p) / 2 }')
  right=$(awk -v p="$pan" 'BEGIN { printf "%.3f", (1 + p) / 2 }')
  "${SOX[@]}" -n "${FORMAT[@]}" "$work/f.wav" synth "$length" sine "$freq" fade q 0.006 "$length" "$length"
  "${SOX[@]}" -n "${FORMAT[@]}" "$work/h2.wav" synth "$length" sine "$f2" fade q 0.004 "$length" "$(awk -v l="$length" 'BEGIN { print l * 0.95 }')" vol 0.25
  "${SOX[@]}" -n "${FORMAT[@]}" "$work/h3.wav" synth "$length" sine "$f3" fade q 0.003 "$length" "$(awk -v l="$length" 'BEGIN { print l * 0.9 }')" vol 0.08
  "${SOX[@]}" -m "$work/f.wav" "$work/h2.wav" "$work/h3.wav" "${FORMAT[@]}" "$file" \
    remix "1v$left" "2v$right" gain "$gain" pad "$start"
}

# mix OUTFILE TYPE LENGTH INPUT...: sums the notes, adds a little room, cuts to LENGTH seconds
# with a gentle fade-out and brings the peak to -3 dBFS.
mix() {
  local out=$1 type=$2 length=$3
  shift 3
  "${SOX[@]}" -m "$@" "${FORMAT[@]}" "$work/sum.wav" pad 0 0.4 reverb 20 50 60 100 0 0
  "${SOX[@]}" "$work/sum.wav" -t "$type" "${FORMAT[@]}" "$out" \
    trim 0 "$length" fade q 0 "$length" 0.08 gain -n -3
}

# Right answer: G5 then C6, the second entering after 0.11 s.
tone "$work/c1.wav" 0 0.55 783.99 -6 -0.25
tone "$work/c2.wav" 0.11 0.49 1046.50 -6 0.25
mix "$OUT/correct.wav" wav 0.6 "$work/c1.wav" "$work/c2.wav"

# Wrong answer: a short, low, soft falling tone with the edges rounded and the highs taken off.
"${SOX[@]}" -n "${FORMAT[@]}" "$work/w1.wav" synth 0.12 triangle 233-175 fade q 0.008 0.12 0.07
"${SOX[@]}" -n "${FORMAT[@]}" "$work/w2.wav" synth 0.12 sine 117-88 fade q 0.008 0.12 0.07 vol 0.6
"${SOX[@]}" -m "$work/w1.wav" "$work/w2.wav" -t wavpcm "${FORMAT[@]}" "$OUT/wrong.wav" \
  lowpass 1200 gain -n -8

# Finished session: C5 E5 G5 arpeggio leading to a C major chord that rings out.
notes=()
i=0
for spec in "0.00 0.40 523.25 -0.4" "0.13 0.40 659.25 -0.1" "0.26 0.45 783.99 0.2" \
            "0.42 2.35 1046.50 0.0" "0.42 2.35 523.25 -0.3" "0.42 2.35 659.25 0.3" \
            "0.42 2.35 783.99 -0.1"; do
  read -r start length freq pan <<<"$spec"
  tone "$work/n$i.wav" "$start" "$length" "$freq" -12 "$pan"
  notes+=("$work/n$i.wav")
  i=$((i + 1))
done
mix "$OUT/finish.wav" wavpcm 2.8 "${notes[@]}"

for f in correct wrong finish; do
  printf '%s: %s s\n' "$OUT/$f.wav" "$(soxi -D "$OUT/$f.wav")"
done
