#pragma once
#include "colour/EmbeddedColour.h"

#include <QByteArray>
#include <QImage>

#include <memory>

// Colour management of the shown pixels: each image goes from the colours
// its file declares (its embedded ICC profile; sRGB when it declares none)
// to the display's, through lcms2. A transform is built once per source
// profile (keyed by its bytes) and kind of pixel, kept for reuse and shared
// by every worker. A profile lcms2 cannot use leaves the image as it is.
// All of lcms2's memory comes from a context that refuses any allocation
// above a fixed size, so a lying profile costs nothing unbounded.
namespace kepo {

// The display's profile (an ICC profile's bytes; empty for sRGB). Set on the
// GUI thread before images are decoded; a later call drops every transform
// made for the former display. Bytes lcms2 cannot use count as sRGB.
void set_display_profile(const QByteArray &icc);
QByteArray display_profile();

// The kinds of pixel rows a transform reads; it always writes 32-bit RGB
// (QImage::Format_RGB32 order), opaque unless told to keep the alpha of the
// 32-bit kinds.
enum class PixelKind {
    Rgb32,         // QImage RGB32/ARGB32 rows, in place
    GreyInRgb32,   // the same rows, grey (R = G = B) in a grey profile
    Grey8,         // one byte a pixel
    Cmyk8,         // C, M, Y, K bytes
    Cmyk8Inverted, // Adobe's CMYK JPEGs: 255 is no ink
};

class RgbCube;
class MatrixShaper;
class GreyTable;

class ColourTransform
{
public:
    ~ColourTransform();
    ColourTransform(const ColourTransform &) = delete;
    ColourTransform &operator=(const ColourTransform &) = delete;
    enum class Alpha { Opaque, Kept };
    // `pixels` of the transform's kind from `in` to RGB32 at `out` (which may
    // be `in` for the 32-bit kinds), every alpha byte 0xFF; with Alpha::Kept
    // the 32-bit kinds keep theirs. Safe from several threads at once.
    void apply(const void *in, void *out, int pixels, Alpha alpha = Alpha::Opaque) const;

private:
    friend struct TransformCache;
    explicit ColourTransform(PixelKind kind);
    PixelKind m_kind;
    void *m_lcms = nullptr; // CMYK: lcms2's own 8-bit transform
    std::unique_ptr<MatrixShaper> m_matrix;
    std::unique_ptr<RgbCube> m_cube;
    std::unique_ptr<GreyTable> m_grey;
};

// The transform from `colour` to the display for rows of `kind`; null when
// there is nothing to do (the source is the display's own colours) or the
// profile is unusable or of another colour space than `kind` reads.
std::shared_ptr<const ColourTransform> transform_to_display(const EmbeddedColour &colour, PixelKind kind);

// `image` as decoded by Qt, in the display's colours: converted to RGB32 or
// ARGB32 where a transform applies (a large image in strips on several
// threads), returned as it is otherwise.
QImage to_display_colours(QImage image, const EmbeddedColour &colour);

// Whether to_display_colours may convert an image of `colour` (told without
// building a transform), for the memory a conversion takes.
bool converts_to_display(const EmbeddedColour &colour);

// The colour space an ICC profile's header names ('RGB ', 'GRAY', 'CMYK'...),
// 0 when the bytes are too short to be a profile.
quint32 profile_colour_space(const QByteArray &icc);

} // namespace kepo
