#!/bin/sh
# Makes the movie fixtures of tests/data/video with the installed ffmpeg
# (Debian 12's: libx264, libx265, libvpx, libaom, prores_ks). Small on
# purpose: 64x48, under a second each. The tests compare every frame with
# what ffmpeg decodes from these files at test time.
set -e
cd "$(dirname "$0")"
F="-hide_banner -loglevel error -y -bitexact"
SRC="-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.8"
ffmpeg $F $SRC -c:v libx264 -bf 3 -g 8 -pix_fmt yuv420p h264_bframes.mp4
ffmpeg $F -i h264_bframes.mp4 -c copy -movflags frag_keyframe+empty_moov h264_fragmented.mp4
# Starts inside the first group of pictures: the edit list hides its first frames.
ffmpeg $F -ss 0.2 -i h264_bframes.mp4 -c copy h264_editlist.mp4
ffmpeg $F -i h264_bframes.mp4 -c copy -metadata:s:v:0 rotate=90 h264_rotated90.mp4
ffmpeg $F $SRC -c:v libx265 -x265-params log-level=none -pix_fmt yuv420p10le hevc_10bit.mkv
ffmpeg $F $SRC -c:v libvpx-vp9 -b:v 100k vp9.webm
ffmpeg $F $SRC -c:v libaom-av1 -cpu-used 8 -g 8 av1.mkv
# Frame durations that change all the time.
ffmpeg $F $SRC -vf "setpts='(N+floor(N*N/7))/25/TB'" -fps_mode passthrough -c:v libx264 -bf 2 vfr.mkv
ffmpeg $F $SRC -c:v libx264 -bf 2 -g 8 mpegts.ts
ffmpeg $F $SRC -c:v prores_ks -profile:v 2 prores.mov
ffmpeg $F $SRC -c:v libx264 -bf 2 -g 8 h264.mov
ffmpeg $F $SRC -f lavfi -i testsrc=size=32x24:rate=10:duration=1.2 -map 0 -map 1 -c:v libx264 -g 6 two_streams.mkv
# Cut off inside its media data.
ffmpeg $F -i h264_bframes.mp4 -c copy -movflags +faststart h264_whole.mp4
head -c $(( $(stat -c %s h264_whole.mp4) * 7 / 10 )) h264_whole.mp4 > h264_cutoff.mp4
rm h264_whole.mp4
