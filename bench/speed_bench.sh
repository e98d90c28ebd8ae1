#!/usr/bin/env bash
# Speed bench: the baseline tag and the current tree render the same songs, alternating, several
# times; prints the CPU-time ratio (median), the wall-time gain of several threads, peak memory,
# the time to the first block, whether the WAVs are byte-identical, and the share of one core that
# real-time playback takes (REALTIME_SECONDS of the song, default 60).
#
#   bench/speed_bench.sh [IMAGE...]     (RUNS=3, THREADS=all cores, TAG=perf-baseline)
# BASELINE_KBX and CURRENT_KBX name already built programs to compare instead.
# Without images: build/songs/lanterns-*.kbx when present, else the song-like bench image.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$repo/build}"
runs="${RUNS:-3}"
threads="${THREADS:-$(nproc)}"
system="$build/system"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

base_kbx="${BASELINE_KBX:-$("$repo/bench/baseline_build.sh" "${TAG:-perf-baseline}")}"
cmake --build "$build" -j2 --target kbx sound_bank make_bench_song realtime_load >/dev/null
cur_kbx="${CURRENT_KBX:-$build/kbx}"

images=("$@")
if [ ${#images[@]} -eq 0 ]; then
  for s in "$build"/songs/lanterns-*.kbx; do [ -e "$s" ] && images+=("$s"); done
fi
if [ ${#images[@]} -eq 0 ]; then
  "$build/bench/make_bench_song" "$tmp/bench-song.kbx" "$system/drivers/gm.dls" 400 >/dev/null
  images=("$tmp/bench-song.kbx")
fi

median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

# run NAME KBX IMAGE OUT [args]: appends "cpu wall rss_kb" to $tmp/NAME
run() {
  local name="$1" kbx="$2" img="$3" out="$4"; shift 4
  /usr/bin/time -f "%U %S %e %M" -o "$tmp/time" "$kbx" render "$img" -o "$out" --system-dir "$system" "$@" \
    >/dev/null 2>&1
  awk '{printf "%.3f %.3f %d\n", $1 + $2, $3, $4}' "$tmp/time" >> "$tmp/$name"
}

for img in "${images[@]}"; do
  rm -f "$tmp"/base "$tmp"/one "$tmp"/many "$tmp"/start-base "$tmp"/start-cur
  for ((i = 0; i < runs; ++i)); do
    run base "$base_kbx" "$img" "$tmp/base.wav"
    run one "$cur_kbx" "$img" "$tmp/one.wav" --threads 1
    run many "$cur_kbx" "$img" "$tmp/many.wav" --threads "$threads"
    run start-base "$base_kbx" "$img" "$tmp/s.wav" --rows 1
    run start-cur "$cur_kbx" "$img" "$tmp/s.wav" --rows 1 --threads "$threads"
  done
  b_cpu=$(cut -d' ' -f1 "$tmp/base" | median)
  o_cpu=$(cut -d' ' -f1 "$tmp/one" | median)
  o_wall=$(cut -d' ' -f2 "$tmp/one" | median)
  m_wall=$(cut -d' ' -f2 "$tmp/many" | median)
  b_wall=$(cut -d' ' -f2 "$tmp/base" | median)
  b_rss=$(cut -d' ' -f3 "$tmp/base" | sort -n | tail -1)
  o_rss=$(cut -d' ' -f3 "$tmp/one" | sort -n | tail -1)
  m_rss=$(cut -d' ' -f3 "$tmp/many" | sort -n | tail -1)
  sb=$(cut -d' ' -f2 "$tmp/start-base" | median)
  sc=$(cut -d' ' -f2 "$tmp/start-cur" | median)
  same1=$(cmp -s "$tmp/base.wav" "$tmp/one.wav" && echo yes || echo NO)
  samen=$(cmp -s "$tmp/base.wav" "$tmp/many.wav" && echo yes || echo NO)
  audio=$(awk -v b="$(stat -c %s "$tmp/base.wav")" 'BEGIN {printf "%.1f", (b - 44) / 4 / 44100}')
  echo "== $(basename "$img"): $audio s of audio, $runs runs each, medians"
  awk -v bc="$b_cpu" -v oc="$o_cpu" -v bw="$b_wall" -v ow="$o_wall" -v mw="$m_wall" -v a="$audio" -v t="$threads" \
    'BEGIN {
       printf "baseline        CPU %7.2f s  wall %7.2f s  (%.1fx real time)\n", bc, bw, a / bc;
       printf "current 1 thr.  CPU %7.2f s  wall %7.2f s  (%.1fx real time)\n", oc, ow, a / oc;
       printf "current %d thr.  wall %7.2f s\n", t, mw;
       printf "CPU-time ratio baseline / current: %.2f\n", bc / oc;
       printf "threads gain (1 thread wall / %d threads wall): %.2f\n", t, ow / mw;
     }'
  echo "peak memory     baseline $((b_rss / 1024)) MB, current $((o_rss / 1024)) MB (1 thread), $((m_rss / 1024)) MB ($threads threads)"
  echo "first block     (render of one row, wall) baseline ${sb} s, current ${sc} s"
  echo "byte-identical  1 thread: $same1, $threads threads: $samen"
  # Playback on one thread, in the player's 3 ms passes, over the song's first minute.
  echo "real-time load  $("$build/bench/realtime_load" "$img" "${REALTIME_SECONDS:-60}" "$system" | sed -n 's/^load *//p')"
done
