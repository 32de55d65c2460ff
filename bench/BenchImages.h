#pragma once
// Test material of the benchmark, made afresh in a temporary folder each run.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

namespace bench {

// A photo-like picture: smooth fractal structure in colour with fine grain on
// top, so that it compresses like a camera image and not like flat colour.
QImage photo_like(int width, int height, quint32 seed);

// A screenshot-like picture: a desktop gradient, windows with title bars,
// panels and lines of anti-aliased text, so that it compresses as screen
// captures do (mostly flat runs, some detail).
QImage screenshot_like(int width, int height, quint32 seed);

// Writes `image` as a baseline JPEG of `quality` with 4:2:0 chroma, as cameras do
// (progressive, as editors and web tools often save, when `progressive`).
bool write_jpeg(const QImage &image, const QString &path, int quality, bool progressive = false);

// The same JPEG as bytes; empty on failure.
QByteArray jpeg_bytes(const QImage &image, int quality, bool progressive = false);

// A camera's JPEG with an embedded preview, made from a plain JPEG
// `primary` and a smaller JPEG `preview`: an EXIF APP1 after the SOI, then an
// APP2 "MPF" index (a TIFF-style IFD whose offsets count from its own header)
// naming the primary and the preview as a full-HD large thumbnail (type
// 0x010002), the preview appended after the primary's EOI. The primary's
// JFIF segment goes, as cameras write none. Empty when `primary` is no JPEG.
QByteArray with_mpf_preview(const QByteArray &primary, const QByteArray &preview);

bool write_png(const QImage &image, const QString &path);

// The Adobe-RGB-compatible profile that Debian ships.
inline constexpr const char *kAdobeRgbProfile = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";

// `jpeg` with `icc` in APP2 segments right after SOI, as cameras write it.
QByteArray with_icc_profile(const QByteArray &jpeg, const QByteArray &icc);

// A whole file; empty when it cannot be read.
QByteArray read_file(const QString &path);

// Writes `data` as the whole file; empty data (bytes that could not be made) fails.
bool write_file(const QString &path, const QByteArray &data);

// Fills `dir` with `count` names 00.EXT, 01.EXT, ... of `file`: hard links,
// or copies where the folder cannot link to it.
bool link_copies(const QString &file, const QString &dir, int count, const QString &extension);

// Creates `count` empty files in `dir`, the six image extensions taking turns
// in a shuffled order of names. Returns false on the first failure.
bool make_empty_files(const QString &dir, int count);

} // namespace bench
