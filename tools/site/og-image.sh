#!/usr/bin/env bash
# Draws the social preview picture of the public site (1400x560, 8-bit RGB)
# into web/public/og-image.png. The output depends on the fonts installed, so
# the picture is committed and this is run only when its design changes.
set -euo pipefail
cd "$(dirname "$0")/../.."
out="${1:-web/public/og-image.png}"
font=DejaVu-Sans-Bold
font_regular=DejaVu-Sans
if ! convert -list font | grep -q "Font: $font\$"; then font=Helvetica-Bold; font_regular=Helvetica; fi

# The logo figure at 5x (a 32-unit square drawn 160 px wide), on the gradient;
# its round-capped stroke is drawn as a capsule.
s=5
ox=120
oy=200
sc() { awk -v v="$1" -v o="$2" -v s="$s" 'BEGIN { printf "%.1f", o + v * s }'; }
bar() { # centre x, height
  local x0 y0 x1 y1
  x0=$(sc "$(awk -v c="$1" 'BEGIN{print c-1.5}')" $ox)
  x1=$(sc "$(awk -v c="$1" 'BEGIN{print c+1.5}')" $ox)
  y0=$(sc "$(awk -v h="$2" 'BEGIN{print 16-h/2}')" $oy)
  y1=$(sc "$(awk -v h="$2" 'BEGIN{print 16+h/2}')" $oy)
  printf 'roundrectangle %s,%s %s,%s 7.5,7.5 ' "$x0" "$y0" "$x1" "$y1"
}

convert -size 1400x560 -define gradient:angle=135 gradient:'#6366f1-#a855f7' \
  -fill '#ffffff2e' -draw "roundrectangle $ox,$oy $((ox + 32 * s)),$((oy + 32 * s)) 45,45" \
  -fill white \
  -draw "roundrectangle $(sc 7.4 $ox),$(sc 6.9 $oy) $(sc 10.6 $ox),$(sc 25.1 $oy) 8,8" \
  -draw "$(bar 14.2 13)$(bar 18.6 10)$(bar 23 6)" \
  -font "$font" -pointsize 96 -annotate +340+275 'Solvari' \
  -pointsize 46 -annotate +340+350 'Speak naturally. Get polished text.' \
  -fill '#ffffffd9' -font "$font_regular" -pointsize 30 \
  -annotate +340+420 'Voice dictation that types clean text into any app.' \
  -alpha off -depth 8 -define png:color-type=2 -strip "$out"
echo "wrote $out"
