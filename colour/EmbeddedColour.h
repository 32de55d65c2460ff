#pragma once
#include <QByteArray>

// What an image file says about the colours of its numbers, read from its
// bytes alone: the ICC profile embedded in a JPEG (APP2 segments) or a PNG
// (iCCP), or a camera's EXIF note that the numbers are Adobe RGB. Reading is
// bounded: a profile above kMaxProfileBytes, or one whose pieces do not add
// up, counts as unusable, and the image is shown as its numbers say.
namespace kepo {

struct EmbeddedColour
{
    enum class Source {
        None,     // nothing said: taken as sRGB
        Profile,  // `profile` holds the embedded ICC bytes
        AdobeRgb, // no profile; EXIF says Adobe RGB (uncalibrated + "R03")
        Unusable, // a profile is there but broken or too large: left as it is
    };
    Source source = Source::None;
    QByteArray profile;
    int jpegComponents = 0; // from the JPEG's frame header; 0 for other formats
    // The file stores grey pixels (a PNG of colour type 0 or 4 at any depth, a
    // JPEG of one component), whatever form the decoder hands them over in.
    bool grey = false;
};

// Profiles larger than this are not read (real ones take a few kilobytes to
// a few hundred; a JPEG can carry at most about 16 MB in APP2 segments).
inline constexpr int kMaxProfileBytes = 8 * 1024 * 1024;

// `file` may be only the start of the file, up to its image data: nothing
// after that is looked at.
EmbeddedColour read_embedded_colour(const QByteArray &file);

} // namespace kepo
