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
# Levels markers (14 x 14): output high and low point right at the left column, the input
# shadow, highlight and gamma point up from the bottom row.
marker() { convert -size 14x14 xc:none -stroke '#222' -strokewidth 1 "$@"; }
marker -fill black -draw "polygon 1,1 13,7 1,13" "$out/HistogramIcon_OutputHigh.png"
marker -fill white -draw "polygon 1,1 13,7 1,13" "$out/HistogramIcon_OutputLow.png"
marker -fill black -draw "polygon 7,1 13,13 1,13" "$out/HistogramIcon_Shadow.png"
marker -fill white -draw "polygon 7,1 13,13 1,13" "$out/HistogramIcon_HighLight.png"
marker -fill '#888' -draw "polygon 7,1 13,13 1,13" "$out/HistogramIcon_Gamma.png"
# Cursors of the preview (16 x 16, hot spot at 7,7): the frame's handles and inside, and the
# zoom tools. Black lines with a white rim, so that they show on light and dark pictures.
cursor() {
  local name="$1" draw="$2"
  convert -size 16x16 xc:none -fill white -stroke white -strokewidth 2 -draw "$draw" \
    -fill black -stroke black -strokewidth 1 -draw "$draw" "$out/$name"
}
cursor DHArrowCursor_Backslash.png "line 4,4 10,10 polygon 2,2 7,2 2,7 polygon 12,12 7,12 12,7"
cursor DHArrowCursor_Slash.png "line 10,4 4,10 polygon 12,2 7,2 12,7 polygon 2,12 7,12 2,7"
cursor DHArrowCursor_Vertical.png "line 7,4 7,10 polygon 7,1 4,4 10,4 polygon 7,13 4,10 10,10"
cursor DHArrawCursor_Horizontal.png "line 4,7 10,7 polygon 1,7 4,4 4,10 polygon 13,7 10,4 10,10"
cursor CrossArrowsCursor.png "line 7,3 7,11 line 3,7 11,7 polygon 7,0 5,2 9,2 polygon 7,14 5,12 9,12 polygon 0,7 2,5 2,9 polygon 14,7 12,5 12,9"
lens() {
  local name="$1"; shift
  convert -size 16x16 xc:none -fill none -stroke white -strokewidth 3 -draw "circle 7,7 7,2" -draw "line 11,11 15,15" \
    -stroke black -strokewidth 1 -fill '#ffffffc0' -draw "circle 7,7 7,2" -draw "line 11,11 15,15" \
    -fill none "$@" "$out/$name"
}
lens ZoomInCursor.png -draw "line 5,7 9,7" -draw "line 7,5 7,9"
lens ZoomOutCursor.png -draw "line 5,7 9,7"
# At the zoom limit the lens is crossed out.
lens ZoomLimitCursor.png -stroke '#c00000' -draw "line 4,10 10,4"
