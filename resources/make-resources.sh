#!/usr/bin/env bash
# Makes the embedded sounds, icon and glyphs anew, byte for byte the same on every run.
# Needs sox, ImageMagick (convert) and librsvg (rsvg-convert). The build uses the committed
# files; run this only to change them, then commit what it wrote.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$here/sounds" "$here/images"

# ---------------------------------------------------------------- sounds
# Soft bell-like notes: a sine with a little of its octave and twelfth, a 6 ms rise and an
# exponential fall (the overtones fall faster), computed by awk as sox's text format and written
# once at the final depth without dither (-D), so nothing random gets in.
rate=22050

chime() { # OUTPUT BITS ENCODING SECONDS FREQUENCY:START...
  local out=$1 bits=$2 encoding=$3 seconds=$4
  shift 4
  awk -v rate=$rate -v seconds="$seconds" -v notes="$*" 'BEGIN {
    pi = atan2(0, -1)
    n = split(notes, note, " ")
    for (i = 1; i <= n; i++) { split(note[i], f, ":"); freq[i] = f[1]; start[i] = f[2] }
    printf "; Sample Rate %d\n; Channels 1\n", rate
    total = int(seconds * rate)
    for (s = 0; s < total; s++) {
      t = s / rate; v = 0
      for (i = 1; i <= n; i++) {
        u = t - start[i]
        if (u < 0) continue
        rise = u < 0.006 ? u / 0.006 : 1
        w = 2 * pi * freq[i] * u
        v += rise * (0.78 * exp(-u / 0.42) * sin(w) + 0.16 * exp(-u / 0.20) * sin(2 * w) \
                     + 0.06 * exp(-u / 0.11) * sin(3 * w))
      }
      left = seconds - t  # the last 60 ms fade to silence
      if (left < 0.06) v *= left / 0.06
      printf "%.7f %.7f\n", t, v / 2
    }
  }' >"$work/chime.dat"
  sox -D "$work/chime.dat" -r $rate -c 1 -e "$encoding" -b "$bits" "$out" gain -n -3
}

# Start: two notes falling a major third, G5 then E5, as a door chime.
chime "$here/sounds/ID_start.wav" 16 signed-integer 2.0 783.99:0 659.26:0.40
# Finish: the C major triad rising, C5 E5 G5, closing on C6.
chime "$here/sounds/ID_Finish.wav" 8 unsigned-integer 2.0 523.25:0 659.26:0.16 783.99:0.32 1046.50:0.48

# ---------------------------------------------------------------- images
# No time stamps, no text chunks: the same pixels give the same file.
png_opts=(-strip -define png:exclude-chunks=date,time)

# Program icon: one drawing, resources/icons/qorv.svg (a ring of ten soft-coloured segments
# round a slate centre, on a 128 x 128 grid), from which every size is rendered: the 32 x 32
# emblem of the About box and the desktop's icon theme sizes.
mkdir -p "$here/icons"
awk 'BEGIN {
  pi = atan2(0, -1); cx = 64; cy = 64; R = 61; r = 37
  print "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
  print "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\" viewBox=\"0 0 128 128\">"
  for (i = 0; i < 10; i++) {
    a0 = (-90 + i * 36 + 2.5) * pi / 180; a1 = (-90 + i * 36 + 33.5) * pi / 180
    printf "  <path fill=\"hsl(%d,48%%,58%%)\" d=\"M %.3f,%.3f A %d,%d 0 0,1 %.3f,%.3f L %.3f,%.3f A %d,%d 0 0,0 %.3f,%.3f Z\"/>\n",
      (200 + i * 36) % 360,
      cx + R * cos(a0), cy + R * sin(a0), R, R, cx + R * cos(a1), cy + R * sin(a1),
      cx + r * cos(a1), cy + r * sin(a1), r, r, cx + r * cos(a0), cy + r * sin(a0)
  }
  printf "  <circle fill=\"#3b4f66\" cx=\"%d\" cy=\"%d\" r=\"24\"/>\n", cx, cy
  print "</svg>"
}' >"$here/icons/qorv.svg"

icon() { # SIZE OUTPUT: rendered four times larger and scaled down for smooth edges
  rsvg-convert -w $(($1 * 4)) -h $(($1 * 4)) "$here/icons/qorv.svg" -o "$work/icon.png"
  convert "$work/icon.png" -filter Triangle -resize "$1x$1" "${png_opts[@]}" "PNG32:$2"
}
icon 32 "$here/images/qorv.png"
for size in 16 24 32 48 64 128 256; do
  icon $size "$here/icons/qorv-$size.png"
done
# The Windows executable's icon: the same sizes in one file.
convert "$here"/icons/qorv-{16,24,32,48,64,128,256}.png "$here/images/qorv.ico"

# Entry glyphs, 36 x 18: the picture, then the same greyed for a disabled button (light grey
# with a white edge down and to the right, as pressed into the face). 16 colours.
glyph() { # OUTPUT OUTLINE FILL LIGHT (the picture follows on stdin, in XPM rows)
  local out=$1
  { printf '/* XPM */\nstatic char *glyph[] = {\n"18 18 4 1",\n". c None",\n'
    printf '"o c %s",\n"f c %s",\n"l c %s",\n' "$2" "$3" "$4"
    sed 's/.*/"&",/'
    printf '};\n'; } >"$work/glyph.xpm"
  convert "$work/glyph.xpm" "$work/normal.png"
  convert "$work/normal.png" -alpha extract -threshold 50% "$work/mask.png"
  convert \( "$work/mask.png" -background white -alpha shape -repage +1+1 \) \
    \( "$work/normal.png" -colorspace Gray -level 0%,62% +level 45%,82% -repage +0+0 \) \
    -background none -layers merge -crop 18x18+0+0 +repage "$work/disabled.png"
  convert "$work/normal.png" "$work/disabled.png" +append -colors 16 \
    -define png:bit-depth=4 "${png_opts[@]}" "PNG8:$out"
}

glyph "$here/images/enter.png" '#1e6b2a' '#2ea043' '#86d993' <<'EOF'
..................
..................
............ooooo.
............olllo.
...........oolffo.
..........oolfffo.
.........oolfffoo.
.ooooo...olfffoo..
.ollloo.oolffoo...
.olfflooolffoo....
.olffflolfffo.....
.oolffflfffoo.....
..oolfffffoo......
...oolfffoo.......
....oolffo........
.....ooooo........
..................
..................
EOF

glyph "$here/images/exit.png" '#8b1a1a' '#d93025' '#f29a90' <<'EOF'
..................
..................
..ooooo....ooooo..
..ollloo..oolllo..
..olffloooolfffo..
..olfffloolffffo..
..oolfffllffffoo..
...oolfffffffoo...
....oolfffffoo....
....oolfffffoo....
...oolffffffloo...
..oolffffffffloo..
..olffffoolffflo..
..olfffoooolfffo..
..olffoo..oolffo..
..ooooo....ooooo..
..................
..................
EOF

# The same pictures as straight RGBA pixels in C++ source, for the program to show without a
# picture decoder: no image plugin is loaded, nothing is decoded at start-up.
pixels() { # NAME PNG
  printf 'inline constexpr unsigned char %s[] = {\n' "$1"
  convert "$2" -depth 8 RGBA:- | od -An -v -tu1 -w16 | sed 's/^ *//; s/  */,/g; s/$/,/'
  printf '};\n'
}
{ printf '#pragma once\n// Made by resources/make-resources.sh from the PNGs beside it: their pixels, RGBA, row by row.\n'
  printf 'namespace Pixels {\n'
  printf 'inline constexpr int IconSize = 32;   // qorv.png, 32 x 32\n'
  printf 'inline constexpr int GlyphWidth = 36; // enter.png, exit.png: 36 x 18\n'
  printf 'inline constexpr int GlyphHeight = 18;\n'
  pixels Icon "$here/images/qorv.png"
  # The window icon's other sizes, for the title bar and taskbar at 100 to 200 % display scaling.
  for size in 16 24 48 64; do pixels "Icon$size" "$here/icons/qorv-$size.png"; done
  pixels EnterGlyph "$here/images/enter.png"
  pixels ExitGlyph "$here/images/exit.png"
  printf '} // namespace Pixels\n'; } >"$here/images/Pixels.h"

echo "made: sounds/ID_start.wav sounds/ID_Finish.wav images/qorv.png images/qorv.ico images/enter.png images/exit.png" \
  "icons/qorv.svg icons/qorv-{16,24,32,48,64,128,256}.png images/Pixels.h"
