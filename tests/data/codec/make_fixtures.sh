#!/usr/bin/env bash
# Makes the codec fixtures and their reference decodes with Debian's ffmpeg.
# Run once from this folder; the outputs are committed.
set -euo pipefail
src=(-hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10)
ffmpeg "${src[@]}" -frames:v 8 -c:v cinepak -g 4 cinepak.avi
ffmpeg "${src[@]}" -frames:v 6 -pix_fmt yuvj420p -c:v mjpeg -q:v 5 mjpeg.avi
ffmpeg "${src[@]}" -frames:v 6 -c:v msvideo1 msvideo1.avi
ffmpeg "${src[@]}" -frames:v 3 -pix_fmt pal8 -c:v rawvideo pal8.avi
# Reference pictures: every frame as top-down BGR, 3 bytes a pixel, frames one after another.
for f in cinepak mjpeg msvideo1 pal8; do
  ffmpeg -hide_banner -loglevel error -y -i $f.avi -f rawvideo -pix_fmt bgr24 $f.bgr
done
