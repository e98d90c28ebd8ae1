#!/usr/bin/env bash
# Renders a stored song and checks its master: the exact bytes (a pinned SHA-256, the guard for
# work on rendering speed), at most a handful of samples at full scale, integrated loudness
# between -16 and -10 LUFS, no DC offset, and no silence longer than 2 s before the ending.
# usage: check_song_master.sh KBX IMAGE SHA256 ENDING_SECONDS
set -euo pipefail
kbx=$1 image=$2 expected=$3 ending=$4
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

lufs=$(ffmpeg -nostats -hide_banner -i "$dir/song.wav" -af ebur128 -f null - 2>&1 |
       awk '/^ *I:/ {v=$2} END {print v}')
echo "integrated loudness $lufs LUFS"
if awk -v l="$lufs" 'BEGIN { exit !(l < -16 || l > -10) }'; then
  echo "loudness $lufs LUFS is outside -16..-10"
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
