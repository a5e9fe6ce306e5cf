#!/bin/sh
# Cinepak movies made with ffmpeg 5.1's cinepak encoder (Debian 12); run in
# this folder. tests/docs/cinepak_doc_test.cpp decodes them, and movies it
# writes from their samples, to ffmpeg's own pictures.
set -e
ff() { ffmpeg -nostdin -v error -y -bitexact "$@"; }
ff -f lavfi -i testsrc2=size=36x20:rate=10 -frames:v 9 -c:v cinepak -g 3 key3_36x20.avi
ff -f lavfi -i testsrc2=size=72x52:rate=10 -frames:v 8 -c:v cinepak -g 4 -min_strips 3 -max_strips 3 strips3_72x52.mov
ff -f lavfi -i testsrc=size=96x64:rate=10 -frames:v 5 -c:v cinepak -g 2 -min_strips 8 -max_strips 8 -skip_empty_cb 1 strips8_96x64.avi
ff -f lavfi -i testsrc2=size=20x12:rate=10 -frames:v 6 -c:v cinepak -pix_fmt gray grey_20x12.avi
