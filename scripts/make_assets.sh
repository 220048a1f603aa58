#!/usr/bin/env bash
# Remakes the page's own images and video under web/assets/ with ffmpeg and
# ImageMagick (scripts/setup.sh installs both):
#   bg_main-BWzt0VYt.mp4         1280x800 H.264 (yuv420p, faststart), 6 s loop at 6 fps, no sound
#   bg-BoeAszhZ.jpg              1920x1080 JPEG
#   drav_logo_white-JOfVeJhv.png 1536x1024 PNG with transparency
set -euo pipefail
cd "$(dirname "$0")/../web/assets"
font=$(fc-match -f '%{file}' 'DejaVu Sans:bold')

# A slow drift of dark blue and violet light behind blurred panes. The page
# plays it all the time, so it is made cheap to decode and to draw: the main
# window's size (1280x800, so no frame is scaled on its way to the screen), 6
# frames a second (the drift is slow, and every new frame makes the web view
# redraw the window with the blur over it), constrained
# baseline (no B-frames, CAVLC), one reference frame, no in-loop deblocking,
# one keyframe per loop.
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "gradients=s=1280x800:r=6:d=6:n=3:speed=0.03:c0=0x0a0e1a:c1=0x0d3b66:c2=0x2a1458:seed=84" \
  -vf "vignette=PI/4,format=yuv420p" \
  -c:v libx264 -profile:v baseline -level 4.0 -preset slow -crf 30 -tune grain -g 36 -keyint_min 36 \
  -sc_threshold 0 -bf 0 -refs 1 -x264-params no-deblock=1 -an -movflags +faststart \
  bg_main-BWzt0VYt.mp4

# The still background: the same palette with a soft horizon glow.
convert -size 1920x1080 radial-gradient:'#123a63'-'#0a0e1a' \
  \( -size 1920x1080 gradient:'rgba(139,92,246,0.0)'-'rgba(139,92,246,0.35)' \) -compose over -composite \
  \( -size 1920x1080 xc:none -fill 'rgba(0,212,255,0.25)' -draw 'ellipse 960,760 900,120 0,360' -blur 0x60 \) -compose screen -composite \
  -quality 88 -strip -interlace Plane bg-BoeAszhZ.jpg

# The white logo: a crescent over the name, centred on a transparent canvas.
convert -size 1536x1024 xc:none -fill white -draw 'circle 768,330 768,110' \
  \( -size 1536x1024 xc:none -fill white -draw 'circle 860,270 860,80' \) -compose DstOut -composite \
  -compose over -font "$font" -pointsize 190 -fill white -gravity center -annotate +0+250 'HALVMOOR' \
  -strip PNG32:drav_logo_white-JOfVeJhv.png

ls -l bg_main-BWzt0VYt.mp4 bg-BoeAszhZ.jpg drav_logo_white-JOfVeJhv.png
