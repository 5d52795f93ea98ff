#!/usr/bin/env bash
# Draws the application icon (icon.ico) and the partner logo (logo.png).
# Needs ImageMagick 6 (/usr/bin/convert), the URW base-35 fonts and python3 (only to put
# the five PNG images into one .ico container). The outputs are committed; the build
# never runs this.
set -euo pipefail
cd "$(dirname "$0")"

convert=/usr/bin/convert
fonts=/usr/share/fonts/opentype/urw-base35
wordmark_font=$fonts/URWGothic-Demi.otf
logo_font=$fonts/URWGothic-Demi.otf
logo_font_light=$fonts/URWGothic-Book.otf
for f in "$wordmark_font" "$logo_font" "$logo_font_light"; do
  [[ -f $f ]] || { echo "missing font $f (apt-get install fonts-urw-base35)" >&2; exit 1; }
done

orange='#ff6600'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One image of the icon, drawn eight times larger and scaled down, so that even the
# 16x11 image keeps smooth edges. The small images drop the accent bar and let the
# wordmark fill the width.
icon_image() {
  local w=$1 h=$2 out=$3
  local W=$((w * 8)) H=$((h * 8))
  local r=$((H / 7)) text_w text_h lift bar=()
  if ((h >= 32)); then
    text_w=$((W * 84 / 100)) text_h=$((H * 50 / 100)) lift=$((H / 14))
    bar=(-fill "$orange" -draw "roundrectangle $((W * 36 / 100)),$((H * 74 / 100)) $((W * 64 / 100)),$((H * 79 / 100)) $((H / 50)),$((H / 50))")
  else
    text_w=$((W * 94 / 100)) text_h=$((H * 70 / 100)) lift=0
  fi
  "$convert" \
    \( -size "${W}x${H}" gradient:'#2b2f38-#101114' \) \
    \( -size "${W}x${H}" xc:black -fill white \
       -draw "roundrectangle 0,0 $((W - 1)),$((H - 1)) $r,$r" \) \
    -alpha off -compose CopyOpacity -composite -compose Over \
    \( -background none -fill "$orange" -font "$wordmark_font" \
       -size "${text_w}x${text_h}" -gravity center label:Corvane \) \
    -gravity center -geometry "+0-${lift}" -composite \
    "${bar[@]}" \
    -filter Lanczos -resize "${w}x${h}!" \
    -define png:color-type=6 -strip "PNG32:$out"
}

sizes=(16x11 32x21 48x32 64x43 128x85)
pngs=()
for size in "${sizes[@]}"; do
  icon_image "${size%x*}" "${size#*x}" "$work/icon-$size.png"
  pngs+=("$work/icon-$size.png")
done

# An .ico whose images are PNG streams, smallest first.
python3 - icon.ico "${pngs[@]}" <<'PY'
import struct, sys
out, images = sys.argv[1], sys.argv[2:]
blobs = [open(p, "rb").read() for p in images]
header = struct.pack("<HHH", 0, 1, len(blobs))
offset = len(header) + 16 * len(blobs)
entries, data = b"", b""
for blob in blobs:
    w, h = struct.unpack(">II", blob[16:24])  # from the PNG's IHDR chunk
    entries += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(blob), offset)
    offset += len(blob)
    data += blob
open(out, "wb").write(header + entries + data)
PY

# The partner logo: a round badge, 1024x1024 with a transparent surround, that still
# reads at the 24x24 the sidebar shows it at.
teal='#2ec4b6'
"$convert" \
  \( -size 1024x1024 radial-gradient:'#24416b-#0a1322' \) \
  \( -size 1024x1024 xc:black -fill white -draw "circle 512,512 512,8" \) \
  -alpha off -compose CopyOpacity -composite -compose Over \
  -fill none -stroke "$teal" -strokewidth 22 -draw "circle 512,512 512,52" \
  -stroke '#173052' -strokewidth 6 -draw "circle 512,512 512,80" -stroke none \
  -fill '#1b6f78' -draw "polygon 214,560 372,352 452,448 512,380 600,492 680,400 810,560" \
  -fill "$teal" -draw "polygon 250,560 430,300 520,430 600,330 774,560" \
  -fill '#eafaf8' -draw "polygon 430,300 470,358 448,350 430,372 410,346 392,356" \
  -fill '#eafaf8' -draw "polygon 600,330 636,378 616,372 600,392 584,372 566,380" \
  -fill '#0a1322' -draw "polygon 250,560 774,560 512,600" \
  -fill "$teal" -draw "rectangle 250,584 774,594" \
  -font "$logo_font" -fill white -pointsize 128 -gravity north -kerning 6 \
  -annotate +0+618 IRONVALE \
  -font "$logo_font_light" -fill "$teal" -pointsize 58 -kerning 22 \
  -annotate +0+768 MODWORKS \
  -define png:color-type=6 -strip PNG32:logo.png
