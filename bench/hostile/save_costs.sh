#!/usr/bin/env bash
# What hostile bitmaps and movies cost zent-export, and how fast a save
# stops on SIGINT in each phase of an append.
#   bench/hostile/save_costs.sh BUILD_DIR [WORK_DIR]
# Makes its inputs (needs ffmpeg and python3):
#   bmp_154_8192.bmp      a 154-byte bitmap whose header claims 8192 x 8192 x 24
#   bmp_rle_253.bmp       a 253-byte RLE8 bitmap claiming 8192 x 8192
#   avi_mjpeg_8192.avi    an MJPEG AVI of about 1 MB, one 8192 x 8192 frame
# and prints, for --info and for an export at the file's own size, the peak
# resident memory (GNU time) and the wall time. Then it appends two frames to
# a GIF of about 200 MB and sends SIGINT at several moments after the save
# has locked its target (the scan of the old file, then the copy), printing
# how long the command took to end after the signal.
set -euo pipefail
build=${1:?build dir}
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/zent-costs-XXXXXX")}
exe="$build/zent-export"
here=$(cd "$(dirname "$0")" && pwd)
movie="$here/../../tests/data/avi/keyint15.avi"
mkdir -p "$work"
python3 - "$work" <<'PY'
import struct, sys, os
w = sys.argv[1]
def bmp(width, height, bits, comp, data, colours=0):
    off = 14 + 40 + 4 * colours
    hdr = struct.pack('<IiiHHIIiiII', 40, width, height, 1, bits, comp, len(data), 2835, 2835, colours, 0)
    return b'BM' + struct.pack('<IHHI', off + len(data), 0, 0, off) + hdr + bytes(4 * colours) + data
open(os.path.join(w, 'bmp_154_8192.bmp'), 'wb').write(bmp(8192, 8192, 24, 0, bytes(100)))
rle = (b'\xff\x07' * 40 + b'\x00\x00') * 3
open(os.path.join(w, 'bmp_rle_253.bmp'), 'wb').write(bmp(8192, 8192, 8, 1, rle[:253 - 62 - 2] + b'\x00\x01', 2))
PY
[ -f "$work/avi_mjpeg_8192.avi" ] || ffmpeg -v error -y -f lavfi -i "color=c=gray:size=8192x8192" -frames:v 1 \
    -c:v mjpeg -q:v 31 "$work/avi_mjpeg_8192.avi"
out="$work/out"
mkdir -p "$out"
printf '%-22s %9s  %-7s %8s %7s %s\n' input bytes run peak_MB wall_s status
for f in "$work"/bmp_154_8192.bmp "$work"/bmp_rle_253.bmp "$work"/avi_mjpeg_8192.avi; do
    for run in info export; do
        args=(--info "$f")
        [ "$run" = export ] && args=(-q -y -f "$f" "$out/o.gif")
        set +e
        /usr/bin/time -f '%M %e' -o "$out/time" "$exe" "${args[@]}" >/dev/null 2>"$out/err"
        status=$?
        set -e
        read -r kb secs < <(tail -n 1 "$out/time")
        printf '%-22s %9s  %-7s %8s %7s %s  %s\n' "$(basename "$f")" "$(stat -c %s "$f")" "$run" "$((kb / 1024))" \
            "$secs" "$status" "$(head -c 150 "$out/err" | tr '\n' ' ')"
    done
done

# SIGINT during an append onto a big GIF.
big="$work/big.gif"
if [ ! -f "$big" ]; then
    ffmpeg -v error -y -f lavfi -i "nullsrc=s=1000x1000:r=10,geq=lum='random(1)*255':cb=128:cr=128" \
        -frames:v 340 "$big"
fi
echo "append onto $(stat -c %s "$big") bytes; SIGINT at a delay after the lock file appears"
printf '%8s %10s %7s\n' delay_s latency_s status
for delay in 0.00 0.05 0.10 0.20 0.40 0.80; do
    cp "$big" "$out/target.gif"
    sync "$out/target.gif"
    "$exe" -q --append --frames 1-2 "$movie" "$out/target.gif" 2>/dev/null &
    pid=$!
    until ls -A "$out" | grep -q zent-lock || ! kill -0 $pid 2>/dev/null; do sleep 0.001; done
    sleep "$delay"
    t0=$(date +%s.%N)
    kill -INT $pid 2>/dev/null || true
    set +e
    wait $pid
    status=$?
    set -e
    t1=$(date +%s.%N)
    printf '%8s %10.3f %7s\n' "$delay" "$(echo "$t1 - $t0" | bc)" "$status"
    cmp -s "$big" "$out/target.gif" || [ "$status" = 0 ] || echo "  the target changed although the save was interrupted"
    rm -f "$out/target.gif" "$out"/.target.gif.zent-*
done
