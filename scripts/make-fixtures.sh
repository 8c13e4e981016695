#!/usr/bin/env bash
# Makes the small media tree the page's end-to-end tests browse and play:
# one real picture of every supported type, a short H.264 MP4, broken files,
# nested folders and an empty one. Needs Debian's ffmpeg (libaom for AVIF, libx264).
#   scripts/make-fixtures.sh DIR
set -euo pipefail

dir=${1:?usage: make-fixtures.sh DIR}
command -v ffmpeg >/dev/null || { echo "make-fixtures: ffmpeg is missing (scripts/install-deps.sh --test)" >&2; exit 1; }

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
# A still picture: a soft gradient, different per seed, in the format the output name asks for.
picture() { # seed size output [encoder options...]
  local seed=$1 size=$2 out=$3
  shift 3
  ff -f lavfi -i "gradients=size=$size:seed=$seed:n=3" -frames:v 1 "$@" "$out"
}
# Bytes no decoder accepts, under a picture's name.
broken() { printf 'This is not a picture.\n' >"$1"; }

mkdir -p "$dir"/{Trips/Summer,Empty,Broken,Clip,Mixed}

picture 11 960x600 "$dir/01-sunrise.jpg" -q:v 3
picture 12 960x600 "$dir/02-harbour.png"
picture 13 960x600 "$dir/03-meadow.webp" -c:v libwebp -quality 80
picture 14 480x300 "$dir/04-lantern.gif"
picture 15 960x600 "$dir/05-dune.avif" -c:v libaom-av1 -still-picture 1 -cpu-used 8 -pix_fmt yuv420p
# 1.5 s of H.264 baseline with the index at the front, as Chromium plays it from a range request.
ff -f lavfi -i "testsrc2=size=480x270:rate=25" -t 1.5 -c:v libx264 -profile:v baseline -pix_fmt yuv420p \
  -movflags +faststart "$dir/06-waves.mp4"
broken "$dir/07-broken.jpg"
printf 'Not media; the scan passes it by.\n' >"$dir/notes.txt"

picture 21 960x600 "$dir/Trips/beach.jpg" -q:v 3
picture 22 960x600 "$dir/Trips/Summer/hill.png"

broken "$dir/Broken/a.jpg"
broken "$dir/Broken/b.png"

cp "$dir/06-waves.mp4" "$dir/Clip/1-clip.mp4"
picture 31 960x600 "$dir/Clip/2-after.jpg" -q:v 3

picture 41 960x600 "$dir/Mixed/1-first.jpg" -q:v 3
broken "$dir/Mixed/2-broken.jpg"
picture 42 960x600 "$dir/Mixed/3-third.png"
