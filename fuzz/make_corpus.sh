#!/usr/bin/env bash
# Makes the seed inputs of the fuzz targets from small images generated here
# (nothing binary is kept in the tree): JPEGs baseline, progressive,
# arithmetic-coded, grey, with each EXIF orientation and as cameras write
# them (EXIF thumbnail, MPF previews, a gain map); PNGs in colour,
# grey, palette, 16 bits, alpha and interlaced; truncated copies of them.
# Also names for the listing and texts for the name split and the web host.
# Usage: fuzz/make_corpus.sh OUTDIR  (makes OUTDIR/image, OUTDIR/jpeghead, OUTDIR/png, OUTDIR/names, OUTDIR/text)
set -euo pipefail
out=${1:?usage: make_corpus.sh OUTDIR}
mkdir -p "$out/image" "$out/jpeghead" "$out/png" "$out/names" "$out/text"
img=$out/image
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Small, so that the fuzzer runs many inputs a second.
base="-size 48x32 gradient:#ff8040-#2040c0 -swirl 60"
convert $base -quality 80 "$work/base.jpg"
cp "$work/base.jpg" "$img/baseline.jpg"
convert $base -quality 60 -interlace JPEG "$img/progressive.jpg"
convert $base -quality 90 -sampling-factor 1x1 "$img/yuv444.jpg"
convert $base -colorspace Gray -quality 80 "$img/grey.jpg"
convert $base -colorspace CMYK -quality 80 "$img/cmyk.jpg"
jpegtran -arithmetic -outfile "$img/arithmetic.jpg" "$work/base.jpg"
jpegtran -optimize -progressive -outfile "$img/optimized.jpg" "$work/base.jpg"
convert -size 17x9 xc:white -quality 75 "$img/white_odd.jpg"

convert $base "PNG24:$img/rgb.png"
convert $base -alpha set -channel A -evaluate set 50% +channel "PNG32:$img/rgba.png"
convert $base -colorspace Gray -depth 8 -define png:color-type=0 "$img/grey8.png"
convert $base -colorspace Gray -alpha set -depth 8 -define png:color-type=4 "$img/grey_alpha.png"
convert $base -colors 16 "PNG8:$img/palette.png"
convert $base -depth 16 "PNG48:$img/rgb16.png"
convert $base -colorspace Gray -depth 16 "$img/grey16.png"
convert $base -interlace PNG "PNG24:$img/interlaced.png"
convert -size 33x7 xc:black -monochrome "$img/mono.png"
# The program's own PNG reader: each row filter forced, transparency in every
# kind that takes tRNS, the low bit depths, and images large enough that a
# preview 37 pixels high is box-reduced as the rows come.
for filter in 0 1 2 3 4; do
  convert $base -define png:compression-filter=$filter "PNG24:$img/filter$filter.png"
  convert $base -alpha set -channel A -evaluate set 70% +channel -define png:compression-filter=$filter \
    "PNG32:$img/filter${filter}_rgba.png"
done
convert $base -colors 16 -transparent '#ff8040' "PNG8:$img/palette_trns.png"
convert -size 48x32 xc:white -fill black -draw 'rectangle 4,4 20,20' -transparent white \
  -define png:color-type=0 -depth 8 "$img/grey_trns.png" 2>/dev/null || true
convert -size 48x32 xc:'#102030' -fill '#ff8040' -draw 'circle 24,16 30,20' -transparent '#102030' \
  -define png:color-type=2 "$img/rgb_trns.png" 2>/dev/null || true
for depth in 1 2 4; do
  convert $base -colorspace Gray -depth $depth -define png:bit-depth=$depth -define png:color-type=0 "$img/grey$depth.png"
  convert $base -colors $((1 << depth)) -define png:bit-depth=$depth -define png:color-type=3 "$img/palette$depth.png" 2>/dev/null || true
done
convert $base -colorspace Gray -alpha set -channel A -evaluate set 40% +channel -depth 16 \
  -define png:color-type=4 "$img/grey_alpha16.png"
convert $base -alpha set -channel A -evaluate set 40% +channel -depth 16 "PNG64:$img/rgba16.png"
large="-size 200x150 gradient:#20a040-#c02040 -swirl 90"
convert $large "PNG24:$img/large_rgb.png"
convert $large -alpha set -channel A -evaluate set 60% +channel "PNG32:$img/large_rgba.png"
convert $large -colorspace Gray -depth 8 -define png:color-type=0 "$img/large_grey.png"
convert $large -colors 40 "PNG8:$img/large_palette.png"
convert $large -interlace PNG "PNG24:$img/large_interlaced.png"
convert $large -depth 16 "PNG48:$img/large_rgb16.png"

# Each EXIF orientation (1-8) in an APP1 segment right after SOI.
python3 - "$work/base.jpg" "$img" <<'PY'
import struct, sys
src, outdir = sys.argv[1], sys.argv[2]
jpeg = open(src, 'rb').read()
for o in range(1, 9):
    for order in (b'MM', b'II'):
        e = '>' if order == b'MM' else '<'
        tiff = order + struct.pack(e + 'HI', 42, 8) + struct.pack(e + 'H', 1)
        tiff += struct.pack(e + 'HHIHH', 0x0112, 3, 1, o, 0) + struct.pack(e + 'I', 0)
        payload = b'Exif\0\0' + tiff
        app1 = b'\xff\xe1' + struct.pack('>H', len(payload) + 2) + payload
        name = 'exif%d_%s.jpg' % (o, order.decode().lower())
        open('%s/%s' % (outdir, name), 'wb').write(jpeg[:2] + app1 + jpeg[2:])
PY

# As cameras write them: an EXIF thumbnail in IFD1 and an MPF index whose
# large thumbnail (and an Ultra HDR gain map, type 0) follow the primary.
convert $base -resize 24x16 -quality 80 "$work/thumb.jpg"
convert $base -resize 36x24 -quality 80 "$work/large.jpg"
convert $base -resize 24x16 -colorspace Gray -quality 80 "$work/gain.jpg"
python3 - "$work" "$img" <<'PY'
import struct, sys
work, outdir = sys.argv[1], sys.argv[2]
read = lambda n: open('%s/%s' % (work, n), 'rb').read()
primary, thumb, large, gain = read('base.jpg'), read('thumb.jpg'), read('large.jpg'), read('gain.jpg')
def seg(marker, payload):
    return b'\xff' + bytes([marker]) + struct.pack('>H', len(payload) + 2) + payload
def camera(orientation, thumbnail, extra):
    ifd0 = struct.pack('>H', 1) + struct.pack('>HHIHH', 0x0112, 3, 1, orientation, 0)
    ifd1_at = 8 + len(ifd0) + 4
    tiff = b'MM' + struct.pack('>HI', 42, 8) + ifd0 + struct.pack('>I', ifd1_at if thumbnail else 0)
    if thumbnail:
        thumb_at = ifd1_at + 2 + 2 * 12 + 4
        tiff += struct.pack('>H', 2) + struct.pack('>HHII', 0x0201, 4, 1, thumb_at)
        tiff += struct.pack('>HHII', 0x0202, 4, 1, len(thumbnail)) + struct.pack('>I', 0) + thumbnail
    app1 = seg(0xE1, b'Exif\0\0' + tiff)
    n = len(extra) + 1
    entries_at = 8 + 2 + 3 * 12 + 4
    mpf_len = 4 + entries_at + 16 * n
    primary_len = len(primary) + len(app1) + 4 + mpf_len
    tiff_at = 2 + len(app1) + 4 + 4
    mpf = b'MPF\0' + b'MM' + struct.pack('>HI', 42, 8) + struct.pack('>H', 3)
    mpf += struct.pack('>HHI', 0xB000, 7, 4) + b'0100'
    mpf += struct.pack('>HHII', 0xB001, 4, 1, n) + struct.pack('>HHII', 0xB002, 7, 16 * n, entries_at)
    mpf += struct.pack('>I', 0) + struct.pack('>IIIHH', 0x20030000, primary_len, 0, 0, 0)
    at = primary_len
    for data, kind in extra:
        mpf += struct.pack('>IIIHH', kind, len(data), at - tiff_at, 0, 0)
        at += len(data)
    return primary[:2] + app1 + seg(0xE2, mpf) + primary[2:] + b''.join(d for d, _ in extra)
files = {
    'camera_mpf.jpg': camera(1, b'', [(large, 0x010002)]),
    'camera_thumb_mpf6.jpg': camera(6, thumb, [(large, 0x010001)]),
    'camera_gain_map.jpg': camera(1, b'', [(gain, 0x000000)]),
    'camera_both.jpg': camera(8, thumb, [(large, 0x010002), (gain, 0x000000)]),
}
for name, data in files.items():
    open('%s/%s' % (outdir, name), 'wb').write(data)
PY

# Colour profiles, alone (each input is tried as a profile too) and embedded:
# matrix/curve v2 and v4, grey, CMYK tables.
icc=/usr/share/color/icc
for p in "$icc/compatibleWithAdobeRGB1998.icc" "$icc/colord/ProPhotoRGB.icc" "$icc/Gray.icc" \
         "$icc/ghostscript/default_cmyk.icc"; do
  [ -r "$p" ] && cp "$p" "$img/profile_$(basename "$p")"
done
if [ -r "$icc/compatibleWithAdobeRGB1998.icc" ]; then
  convert $base -profile "$icc/compatibleWithAdobeRGB1998.icc" -quality 80 "$img/adobe.jpg"
  convert $base -profile "$icc/compatibleWithAdobeRGB1998.icc" "PNG24:$img/adobe.png"
fi
[ -r "$icc/Gray.icc" ] && convert $base -colorspace Gray -profile "$icc/Gray.icc" -quality 80 "$img/grey_profile.jpg"
[ -r "$icc/ghostscript/default_cmyk.icc" ] &&
  convert $base -colorspace CMYK -profile "$icc/ghostscript/default_cmyk.icc" -quality 80 "$img/cmyk_profile.jpg"

# Cut short: the decoders' end-of-data paths.
for f in "$img"/baseline.jpg "$img"/progressive.jpg "$img"/arithmetic.jpg "$img"/rgb.png "$img"/interlaced.png "$img"/exif6_mm.jpg \
         "$img"/cmyk_profile.jpg "$img"/camera_both.jpg "$img"/large_rgb.png "$img"/palette_trns.png "$img"/rgb16.png; do
  [ -e "$f" ] || continue
  size=$(stat -c %s "$f")
  for part in 2 3; do
    head -c $((size * (part - 1) / part)) "$f" >"${f%.*}_cut$part.${f##*.}"
  done
done

# The head parser starts from the JPEGs, the PNG reader's inflaters from the
# PNGs and from a smooth picture of four batches of rows (512 KB each), the
# last a single row, in 32 KB chunks.
cp "$img"/*.jpg "$out/jpeghead/"
cp "$img"/*.png "$out/png/"
convert -size 950x550 gradient:#102030-#f0e0d0 "PNG24:$out/png/batches.png"

# Names as readdir gives them, separated by "/": every group, letter cases,
# invalid UTF-8, characters beyond U+FFFF, duplicates.
printf 'a.jpg/B.JPG/c.jpeg/D.JPEG/e.png/F.PNG/g.Jpg/.jpg/x.gif/a.jpg' >"$out/names/groups"
printf '\xc3\xa9t\xc3\xa9.jpg/\xff\xfe.png/\xf0\x9f\x93\xb7.JPG/\xef\xbf\xbd.JPG/Z.jpg/a.jpg' >"$out/names/unicode"
printf 'long_name_%s.jpeg/2.PNG/10.PNG/1.PNG' "$(head -c 200 /dev/zero | tr '\0' x)" >"$out/names/long"

# New names and web hosts.
i=0
for t in 'foto.jpg' '.jpg' '..jpg' 'a.b.c.JPEG' 'senza' 'x/y.png' 'www.example.com' \
         '127.0.0.1:8443' '[::1]:443' '[fe80::1%eth0]' 'user@host' 'host/path' 'h:0' 'a..b' \
         '999.1.1.1' 'xn--d1acpjx3f.xn--p1ai:65535'; do
  i=$((i + 1))
  printf '%s' "$t" >"$out/text/seed$i"
done
echo "corpus in $out: $(ls "$img" | wc -l) images, $(ls "$out/jpeghead" | wc -l) JPEG heads, $(ls "$out/png" | wc -l) PNGs, $(ls "$out/names" | wc -l) name lists, $i texts"
