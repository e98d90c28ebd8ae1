#!/usr/bin/env bash
# Renders a stored song and checks its master: the exact bytes (a pinned SHA-256, the guard for
# work on rendering speed), at most a handful of samples at full scale, no DC offset, no silence
# longer than 2 s before the ending; and, with kbx analyze over the sections its source names:
# integrated loudness between -16 and -10 LUFS, true peak at most -1 dBTP, every drop and the
# climax at least 3 LU louder in their first 4 s than in the 4 s before, the climax at least 1 LU
# over the first drop, in the drops a left/right correlation of at least 0.3 at 177-354 Hz, mono
# loss at most 2 dB everywhere, and in the sections with a beat the 63-160 Hz band within 6 dB
# of the -4 dB/octave line.
# usage: check_song_master.sh KBX IMAGE SHA256 ENDING_SECONDS SOURCE BEAT_SECTIONS(comma-separated)
set -euo pipefail
kbx=$1 image=$2 expected=$3 ending=$4 source=$5 beats=$6
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$kbx" render "$image" -o "$dir/song.wav" >/dev/null
fail=0

hash=$(sha256sum "$dir/song.wav" | cut -d' ' -f1)
if [ "$hash" != "$expected" ]; then
  echo "render of $image changed: SHA-256 $hash, pinned $expected"
  fail=1
fi

# A peak of 0.00 dBFS means full-scale samples; sox counts them.
stats=$(sox "$dir/song.wav" -n stats 2>&1)
peak=$(awk '/^Pk lev dB/ {print $4}' <<<"$stats")
count=$(awk '/^Pk count/ {print $3}' <<<"$stats")
dc=$(awk '/^DC offset/ {print $3}' <<<"$stats")
full=0
[ "$peak" = "0.00" ] && full=$count
echo "peak $peak dBFS, full-scale samples $full, DC offset $dc"
if [ "$full" != "0" ] && ! [[ "$full" =~ ^[0-9]+$ && "$full" -le 5 ]]; then
  echo "too many samples at full scale: $full"
  fail=1
fi
if awk -v d="$dc" 'BEGIN { exit !(d > 0.001 || d < -0.001) }'; then
  echo "DC offset $dc"
  fail=1
fi

"$kbx" analyze --json --sections "$source" "$dir/song.wav" >"$dir/figures.json"
"$kbx" analyze --sections "$source" "$dir/song.wav" | awk 'NF == 0 { blank++ } blank < 2'
# Each failed figure prints one line.
problems=$(jq -r --arg beats "$beats" '
  def r: . * 10 | round / 10;
  . as $song
  | ($beats | split(",")) as $beat
  | (.sections | map({(.name): .}) | add) as $by
  | [ (if .integrated == null or .integrated < -16 or .integrated > -10
       then "integrated loudness \(.integrated) LUFS is outside -16..-10" else empty end),
     (if .truePeak > -1.0 then "true peak \(.truePeak | r) dBTP is above -1.0" else empty end),
     (.sections[] | select(.name | test("^(drop[0-9]*|climax)$"))
        | if .lift == null or .lift < 3 then "\(.name): lift \(.lift) LU into it, under 3" else empty end,
          if .octaves[3].correlation < 0.3 then "\(.name): correlation \(.octaves[3].correlation) at 177-354 Hz, under 0.3" else empty end),
     (if ($by.climax and $by.drop) and $by.climax.integrated < $by.drop.integrated + 1
       then "climax \($by.climax.integrated) LUFS is not 1 LU over the drop, \($by.drop.integrated)" else empty end),
     (.sections[] | select(.monoLoss > 2) | "\(.name): mono loss \(.monoLoss | r) dB, over 2"),
     (.sections[] | select(.name as $n | $beat | index($n))
        | (.bass.level - .bass.line) as $d
        | if $d < -6 or $d > 6 then "\(.name): 63-160 Hz is \($d | r) dB from the -4 dB/octave line" else empty end),
     (($beat - [.sections[].name])[] | "no section \(.)")
    ] | .[]' "$dir/figures.json")
if [ -n "$problems" ]; then
  echo "$problems"
  fail=1
fi

# Silences (below -60 dBFS for 2 s or more) that begin before the ending.
while read -r start; do
  if awk -v s="$start" -v e="$ending" 'BEGIN { exit !(s < e) }'; then
    echo "silence from $start s, before the ending at $ending s"
    fail=1
  fi
done < <(ffmpeg -nostats -hide_banner -i "$dir/song.wav" -af silencedetect=noise=-60dB:d=2 -f null - 2>&1 |
         awk '/silence_start/ {print $NF}')
exit $fail
