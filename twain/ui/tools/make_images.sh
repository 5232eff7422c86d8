#!/usr/bin/env bash
# Draws the data source's window images (resources/images/*.png) with ImageMagick. Run it after
# changing a drawing: bash twain/ui/tools/make_images.sh
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/resources/images"
mkdir -p "$out"
icon() { local name="$1"; shift; convert -size 44x44 xc:none "$@" "$out/$name"; }
page='-fill white -stroke #555 -strokewidth 2 -draw "rectangle 12,6 32,38"'
icon FrameToolIcon.png -fill none -stroke black -strokewidth 2 -draw "stroke-dasharray 4 3 rectangle 8,8 36,36"
icon ZoomInToolIcon.png -fill none -stroke black -strokewidth 3 -draw "circle 18,18 18,6" -draw "line 27,27 38,38" -draw "line 12,18 24,18" -draw "line 18,12 18,24"
icon ZoomOutToolIcon.png -fill none -stroke black -strokewidth 3 -draw "circle 18,18 18,6" -draw "line 27,27 38,38" -draw "line 12,18 24,18"
icon FromGlassIcon.png -fill '#bcd' -stroke '#333' -strokewidth 2 -draw "rectangle 4,18 40,34" -fill '#8ab' -draw "rectangle 8,14 36,18"
icon FromFeederIcon.png -fill '#ddd' -stroke '#333' -strokewidth 2 -draw "rectangle 4,24 40,38" -fill white -draw "polygon 10,22 16,4 34,4 30,22"
icon ImageIcon_1BW.png -fill white -stroke black -strokewidth 2 -draw "rectangle 6,6 38,38" -fill black -draw "rectangle 6,22 38,38"
icon ImageIcon_8Gray.png -size 32x32 gradient:white-black -geometry +6+6 -composite -fill none -stroke black -draw "rectangle 6,6 38,38"
icon ImageIcon_24RGB.png -fill red -draw "rectangle 6,6 16,38" -fill '#0a0' -draw "rectangle 17,6 27,38" -fill blue -draw "rectangle 28,6 38,38"
icon SharpIcon_Normal.png -fill none -stroke '#666' -strokewidth 6 -draw "circle 22,22 22,10"
icon SharpIcon_Sharp.png -fill none -stroke '#333' -strokewidth 4 -draw "circle 22,22 22,10"
icon SharpIcon_Sharper.png -fill none -stroke black -strokewidth 2 -draw "circle 22,22 22,10"
for r in 0 90 180 270; do
  icon "rotate$r.png" -fill white -stroke black -strokewidth 2 -draw "rectangle 12,6 32,38" -fill black -draw "polygon 16,10 28,10 22,18" -distort SRT "$r"
done
icon Resolution.png -fill none -stroke black -strokewidth 1 -draw "rectangle 6,6 38,38" -draw "line 6,14 38,14" -draw "line 6,22 38,22" -draw "line 6,30 38,30" -draw "line 14,6 14,38" -draw "line 22,6 22,38" -draw "line 30,6 30,38"
icon EdgeEraseTopBottom.png -fill white -stroke black -draw "rectangle 10,4 34,40" -fill '#f88' -stroke none -draw "rectangle 11,5 33,10" -draw "rectangle 11,34 33,39"
icon EdgeEraseLeftRight.png -fill white -stroke black -draw "rectangle 10,4 34,40" -fill '#f88' -stroke none -draw "rectangle 11,5 16,39" -draw "rectangle 28,5 33,39"
icon EdgeEraseBinding.png -fill white -stroke black -draw "rectangle 4,8 40,36" -fill '#f88' -stroke none -draw "rectangle 19,9 25,35"
convert -size 360x90 gradient:'#1c3f7a'-'#3a7bd5' -fill white -font DejaVu-Sans-Bold -pointsize 30 -gravity center -annotate +0+0 'VELMORA' "$out/KW_Logo.png"
