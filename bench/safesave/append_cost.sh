#!/usr/bin/env bash
# What a safe append costs: zent-export --append writes into a copy of the
# GIF that replaces it at the end (and flushes it to the disk), so its time
# grows with the size of the file appended to. This measures, on a GIF of
# about SIZE_MB megabytes (made once with Debian's ffmpeg from noise):
#   cp        a plain copy of the file (what the kernel copy costs alone)
#   cp+sync   the same with the copy flushed to the disk
#   append    zent-export --append of two small frames onto a fresh copy
# Usage: bench/safesave/append_cost.sh [BUILD_DIR] [SIZE_MB]
set -euo pipefail
build=${1:-build}
size_mb=${2:-100}
exe="$build/zent-export"
src="$(cd "$(dirname "$0")/../.." && pwd)/tests/data/avi/keyint15.avi"
[ -x "$exe" ] || { echo "no $exe: build first" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed to make the big GIF (apt-get install ffmpeg)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/zent-append-XXXXXX")
trap 'rm -rf "$work"' EXIT
# About 590 KB per 1000 x 1000 frame of grey noise.
frames=$(( size_mb * 1000 / 590 + 1 ))
ffmpeg -v error -y -f lavfi -i "nullsrc=s=1000x1000:r=10,geq=lum='random(1)*255':cb=128:cr=128" \
    -frames:v "$frames" "$work/base.gif"
bytes=$(stat -c %s "$work/base.gif")
echo "GIF of $bytes bytes ($frames frames of 1000 x 1000), $(df -T "$work" | awk 'NR==2{print $2}') file system"
now() { date +%s.%N; }
runs=3
for i in $(seq $runs); do
    t0=$(now); cp "$work/base.gif" "$work/copy.gif"; t1=$(now)
    sync "$work/copy.gif"; t2=$(now)
    rm -f "$work/copy.gif"
    cp "$work/base.gif" "$work/target.gif"; sync "$work/target.gif"
    t3=$(now); "$exe" -q --append --frames 1-2 "$src" "$work/target.gif"; t4=$(now)
    [ -z "$(ls -A "$work" | grep zent-)" ] || { echo "leftovers" >&2; exit 1; }
    printf 'run %d: cp %.3f s  cp+sync %.3f s  append %.3f s\n' "$i" \
        "$(echo "$t1 - $t0" | bc)" "$(echo "$t2 - $t0" | bc)" "$(echo "$t4 - $t3" | bc)"
    rm -f "$work/target.gif"
done
# The same append onto the two-frame GIF alone: the part that does not grow with the file.
"$exe" -q --frames 1-2 "$src" "$work/small.gif"
t3=$(now); "$exe" -q --append --frames 1-2 "$src" "$work/small.gif"; t4=$(now)
printf 'append onto a 2-frame GIF: %.3f s\n' "$(echo "$t4 - $t3" | bc)"
