#!/usr/bin/env bash
# ThreadSanitizer over the real zent-export (built with -DZENT_TSAN=ON): the
# pipeline's workers and the decoders' own threads on real inputs, and a
# SIGINT in the middle of a save. usage: .ci/tsan_export.sh ZENT_EXPORT
set -euo pipefail
bin=$1
data=$(dirname "$0")/../tests/data
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export TSAN_OPTIONS="halt_on_error=1:suppressions=$(cd "$(dirname "$0")" && pwd)/tsan.supp:${TSAN_OPTIONS:-}"

run() {  # name, then zent-export's arguments
  local name=$1
  shift
  echo "tsan: $name"
  "$bin" -q -f "$@"
}
run "Motion JPEG samples decoded on the workers" -j 4 "$data/avi/mjpeg.avi" "$out/mjpeg.gif"
run "--best (clip palette, dither, optimize, smooth)" -j 4 --best "$data/mov/cvid.mov" "$out/best.gif"
run "Cinepak pictures of our own decoder converted on the workers" -j 4 "$data/cinepak/strips8_96x64.avi" "$out/cvid.gif"
run "intra-only samples decoded on the workers" -j 3 "$data/avi/codecs/huffyuv.avi" "$out/huffyuv.gif"
run "H.264 with B-frames: frame threads in the decoder" -j 4 "$data/avi/reorder/x264_bf3.avi" "$out/x264.gif"
run "H.264 runs from IDR pictures decoded at once" -j 4 "$data/avi/reorder/x264_bf3_g6.avi" "$out/runs.gif"
run "H.264 runs, a run that goes on through the next ones" -j 8 "$data/avi/reorder/x264_bf3_g6_damaged.avi" \
  "$out/runs_damaged.gif"
run "a seek through frame threads" --frame 9 "$data/avi/reorder/x264_bf3.avi" "$out/x264.bmp"
# A scene cut: each scene's palette, the frames after the cut reduced to theirs.
ffmpeg -nostdin -v error -y -f lavfi -i gradients=size=96x64:rate=10:duration=1.2 -f lavfi \
  -i mandelbrot=size=96x64:rate=10 -filter_complex '[1]trim=end_frame=8[b];[0][b]concat=n=2:v=1' \
  -pix_fmt bgr24 -c:v rawvideo "$out/cut.avi"
run "--best across a scene cut" -j 4 --best "$out/cut.avi" "$out/cut.gif"

# SIGINT while a long save runs (1500 frames: many seconds under the
# sanitizer): status 130, no file, no temporary left.
echo "tsan: SIGINT mid-save"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=15 -frames:v 1500 -c:v mjpeg -q:v 4 \
  "$out/long.avi"
"$bin" -q -f -j 4 "$out/long.avi" "$out/long.gif" &
pid=$!
sleep 1.5
kill -INT "$pid"
status=0
wait "$pid" || status=$?
if [ "$status" -ne 130 ]; then
  echo "tsan: SIGINT mid-save ended with status $status, not 130" >&2
  exit 1
fi
leftovers=$(find "$out" -name '*long.gif*')
if [ -n "$leftovers" ]; then
  echo "tsan: the cancelled save left $leftovers" >&2
  exit 1
fi
echo "tsan: zent-export clean"
