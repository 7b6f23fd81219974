#!/bin/sh
# Makes marks-book.woff2 and marks-bold.woff2: the few symbols the interface writes as plain text (in
# select options and on the timeline canvas, where an inline icon cannot go) and that the Montserrat files
# lack, cut from DejaVu Sans Book and Bold. Without them each such symbol sent the browser searching the
# system's fonts during the first layout, and the system's search picked DejaVu Sans on Debian, so these
# are the glyphs the interface showed before. fonts.css names them as the face "Tamrix Marks", right
# after Montserrat in the text face's list. Needs the Debian packages fonts-dejavu-core, libharfbuzz-bin and woff2.
# Run from this folder: sh make-marks.sh
set -e
# → ↕ ↺ ⌘ ▮ ▼ ▾
CODES=U+2192,U+2195,U+21BA,U+2318,U+25AE,U+25BC,U+25BE
DEJAVU=/usr/share/fonts/truetype/dejavu
tmp=$(mktemp -d)
for face in book:DejaVuSans bold:DejaVuSans-Bold; do
  name=${face%%:*}
  hb-subset --unicodes="$CODES" --output-file="$tmp/marks-$name.ttf" "$DEJAVU/${face#*:}.ttf"
  woff2_compress "$tmp/marks-$name.ttf" > /dev/null
  mv "$tmp/marks-$name.woff2" "marks-$name.woff2"
done
rm -rf "$tmp"
