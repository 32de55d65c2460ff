/*
 * Converts an image's pixels from the colours its file declares to those of the display.
 * to_display_colours() picks a pixel kind and asks transform_to_display() for a transform, which
 * the cache returns or builds as a matrix shaper, a sampled table or an lcms2 transform;
 * apply_image() then runs it over strips of rows. A null transform means that the pixels stay as
 * they are. The display's profile and the cache are shared by all threads, each under its own
 * mutex, and the two locks are never held together.
 */
#include "colour/ColourTransform.h"

#include "colour/ColourTables.h"
#include "colour/GreyTable.h"
#include "colour/LcmsContext.h"
#include "colour/MatrixShaper.h"
#include "colour/RgbCube.h"
#include "concurrency/HelperPool.h"

#include <QColorSpace>

#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <list>
#include <mutex>

namespace kepo {

namespace {

// Colour space signatures as a profile's header holds them, so they compare directly with
// cmsGetColorSpace() and profile_colour_space().
constexpr quint32 kRgb = 0x52474220, kGray = 0x47524159, kCmyk = 0x434D594B;
constexpr int kCachedTransforms = 16;

// QImage::Format_RGB32 in memory order.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr cmsUInt32Number kRgb32 = TYPE_BGRA_8;
#else
constexpr cmsUInt32Number kRgb32 = TYPE_ARGB_8;
#endif

// The two grey kinds, and the two CMYK kinds, share a profile space; they differ only in how the
// pixels lie in memory.
quint32 kind_space(PixelKind kind)
{
    switch (kind) {
    case PixelKind::Rgb32: return kRgb;
    case PixelKind::GreyInRgb32:
    case PixelKind::Grey8: return kGray;
    case PixelKind::Cmyk8:
    case PixelKind::Cmyk8Inverted: return kCmyk;
    }
    return 0;
}

// Opens `icc` as a profile of colour space `space`, or of any usable one
// when `space` is 0; null when lcms2 cannot use it. A profile claiming to be
// longer than its bytes is cut short, hence broken.
cmsHPROFILE open_profile(const QByteArray &icc, quint32 space)
{
    // A profile starts with a 128-byte header and a 4-byte tag count, so fewer than 132 bytes
    // cannot be one. The upper limit also keeps the size within the cast to quint32 below.
    if (icc.size() < 132 || icc.size() > kMaxProfileBytes)
        return nullptr;
    const auto *h = reinterpret_cast<const unsigned char *>(icc.constData());
    const quint32 declared = quint32(h[0]) << 24 | quint32(h[1]) << 16 | quint32(h[2]) << 8 | h[3];
    if (declared > quint32(icc.size()) || declared < 132)
        return nullptr;
    // Only the declared length is passed on, so bytes after the profile's end are ignored.
    cmsHPROFILE p = cmsOpenProfileFromMemTHR(lcms_context(), icc.constData(), declared);
    if (!p)
        return nullptr;
    // Device links, abstract and named colour profiles are refused, as they do not describe a
    // device's or a space's own colours. A refused profile is closed here; one that is returned is
    // the caller's to close.
    const cmsProfileClassSignature cls = cmsGetDeviceClass(p);
    const bool deviceClass = cls == cmsSigInputClass || cls == cmsSigDisplayClass || cls == cmsSigOutputClass
                             || cls == cmsSigColorSpaceClass;
    const quint32 got = quint32(cmsGetColorSpace(p));
    if (!deviceClass || (space ? got != space : got != kRgb && got != kGray && got != kCmyk)) {
        cmsCloseProfile(p);
        return nullptr;
    }
    return p;
}

// Adobe RGB (1998) as its definition gives it: D65, its primaries, gamma 563/256.
cmsHPROFILE adobe_rgb_profile()
{
    cmsContext ctx = lcms_context();
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve *gamma = cmsBuildGamma(ctx, 563.0 / 256.0);
    if (!gamma)
        return nullptr;
    cmsToneCurve *curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE p = cmsCreateRGBProfileTHR(ctx, &white, &primaries, curves);
    // The profile holds its own copies of the curve, and the three entries are one pointer, so it
    // is freed exactly once.
    cmsFreeToneCurve(gamma);
    return p;
}

// The mutex covers both fields, so that a reader gets a profile together with the generation that
// belongs to it.
struct Display
{
    std::mutex mutex;
    QByteArray icc;      // usable bytes, or empty for sRGB
    long generation = 0; // counts the displays set, so that old transforms are not kept
};

Display &display()
{
    static Display *d = new Display; // workers may outlive static destruction
    return *d;
}

} // namespace

ColourTransform::ColourTransform(PixelKind kind) : m_kind(kind) {}

// The lcms2 handle is an untyped pointer and has to be freed by hand; only the CMYK kinds have
// one.
ColourTransform::~ColourTransform()
{
    if (m_lcms)
        cmsDeleteTransform(static_cast<cmsHTRANSFORM>(m_lcms));
}

// build() fills just one of the four converters, so the order of the tests does not matter.
// `alpha` counts only for 32-bit input: Grey8 and CMYK pixels have none to keep. Grey8 reads one
// byte and writes four per pixel, so there `in` and `out` must not be the same buffer.
void ColourTransform::apply(const void *in, void *out, int pixels, Alpha alpha) const
{
    const QRgb set = alpha == Alpha::Kept ? 0u : 0xFF000000u;
    if (m_matrix) {
        m_matrix->apply(static_cast<const QRgb *>(in), static_cast<QRgb *>(out), pixels, set);
    } else if (m_cube) {
        m_cube->apply(static_cast<const QRgb *>(in), static_cast<QRgb *>(out), pixels, set);
    } else if (m_grey && m_kind == PixelKind::Grey8) {
        m_grey->apply(static_cast<const uchar *>(in), static_cast<QRgb *>(out), pixels);
    } else if (m_grey) {
        m_grey->apply(static_cast<const QRgb *>(in), static_cast<QRgb *>(out), pixels, set);
    } else {
        // lcms2 leaves the fourth byte of its output as it was.
        cmsDoTransform(static_cast<cmsHTRANSFORM>(m_lcms), in, out, cmsUInt32Number(pixels));
        auto *px = static_cast<QRgb *>(out);
        for (int i = 0; i < pixels; ++i)
            px[i] |= 0xFF000000u;
    }
}

// Recently used transforms, found by colour source, pixel kind, display generation and, for an
// embedded profile, its bytes. Null results are kept as well, so that an unusable or needless
// conversion is not worked out again for each image.
struct TransformCache
{
    struct Entry
    {
        EmbeddedColour::Source source;
        QByteArray profile;
        PixelKind kind;
        // The display the transform was built for; an entry from an earlier one no longer matches.
        long generation;
        std::shared_ptr<const ColourTransform> transform; // null: nothing to do, or unusable
    };
    std::mutex mutex;
    std::list<Entry> entries; // most recently used first

    static TransformCache &instance()
    {
        static TransformCache *c = new TransformCache;
        return *c;
    }

    // Opens both profiles, builds the converter and closes both again, since neither the tables
    // nor an lcms2 transform needs them afterwards. An image without colour information counts as
    // sRGB. A source that does not fit the pixel kind, such as Adobe RGB with grey pixels, leaves
    // `source` null and ends here.
    static std::shared_ptr<const ColourTransform> build(const EmbeddedColour &colour, PixelKind kind,
                                                        const QByteArray &displayIcc)
    {
        cmsContext ctx = lcms_context();
        cmsHPROFILE source = nullptr;
        if (colour.source == EmbeddedColour::Source::Profile)
            source = open_profile(colour.profile, kind_space(kind));
        else if (colour.source == EmbeddedColour::Source::AdobeRgb && kind_space(kind) == kRgb)
            source = adobe_rgb_profile();
        else if (colour.source == EmbeddedColour::Source::None && kind_space(kind) == kRgb)
            source = cmsCreate_sRGBProfileTHR(ctx);
        if (!source)
            return nullptr;
        cmsHPROFILE target = displayIcc.isEmpty() ? cmsCreate_sRGBProfileTHR(ctx) : open_profile(displayIcc, kRgb);
        std::shared_ptr<ColourTransform> transform(new ColourTransform(kind));
        bool ok = false;
        if (target) {
            ok = kind_space(kind) == kCmyk ? make_lcms(transform.get(), source, target)
                                           : sample(transform.get(), source, target);
            cmsCloseProfile(target);
        }
        cmsCloseProfile(source);
        const auto apply = [&transform](const QRgb *in, QRgb *out, int n) { transform->apply(in, out, n); };
        // The test runs 18 * 18 * 18 = 5832 colours through the finished transform; an sRGB photo
        // on an sRGB display passes it and is then left untouched. Only Rgb32 can be tested so, as
        // the grid is made of RGB words whose channels differ.
        if (!ok || (kind == PixelKind::Rgb32 && leaves_colours_alone(apply)))
            return nullptr;
        return transform;
    }

    // CMYK goes through lcms2's 8-bit transform itself: a four-dimensional
    // table would be large, and CMYK photos are rare.
    static bool make_lcms(ColourTransform *t, cmsHPROFILE source, cmsHPROFILE target)
    {
        // No cache inside the transform, so that workers can share it.
        t->m_lcms =
            cmsCreateTransformTHR(lcms_context(), source, t->m_kind == PixelKind::Cmyk8 ? TYPE_CMYK_8 : TYPE_CMYK_8_REV,
                                  target, kRgb32, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
        // The handle now belongs to `t`, whose destructor deletes it; a null one makes build()
        // return null.
        return t->m_lcms != nullptr;
    }

    // Both of the matrix/curve kind (and no tables that lcms2 would prefer):
    // the curves and matrices straight from the profiles.
    static bool matrix_shaper(ColourTransform *t, cmsHPROFILE source, cmsHPROFILE target)
    {
        // Returning false here or further down leaves `t` without a matrix, and sample() goes on
        // to the table instead.
        if (t->m_kind != PixelKind::Rgb32 || !cmsIsMatrixShaper(source) || !cmsIsMatrixShaper(target)
            || cmsIsCLUT(source, INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT)
            || cmsIsCLUT(target, INTENT_PERCEPTUAL, LCMS_USED_AS_OUTPUT))
            return false;
        const cmsTagSignature trc[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
        const cmsTagSignature xyz[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
        const cmsToneCurve *curves[3];
        cmsToneCurve *inverse[3] = {nullptr, nullptr, nullptr};
        double s[9], d[9], inv[9], m[9];
        bool ok = true;
        // Stops at the first missing tag. What cmsReadTag() returns belongs to the profile and
        // must not be freed; the reversed curves are new and are freed at the end.
        for (int c = 0; c < 3 && ok; ++c) {
            curves[c] = static_cast<const cmsToneCurve *>(cmsReadTag(source, trc[c]));
            const auto *dc = static_cast<const cmsToneCurve *>(cmsReadTag(target, trc[c]));
            const auto *sx = static_cast<const cmsCIEXYZ *>(cmsReadTag(source, xyz[c]));
            const auto *dx = static_cast<const cmsCIEXYZ *>(cmsReadTag(target, xyz[c]));
            inverse[c] = dc ? cmsReverseToneCurve(dc) : nullptr;
            ok = curves[c] && inverse[c] && sx && dx;
            if (ok) {
                s[c] = sx->X, s[3 + c] = sx->Y, s[6 + c] = sx->Z; // colorants are the columns
                d[c] = dx->X, d[3 + c] = dx->Y, d[6 + c] = dx->Z;
            }
        }
        ok = ok && invert3(d, inv);
        if (ok) {
            // m = inverse(display) * source: linear source RGB to XYZ, then to linear display RGB.
            // Both sets of colorants are relative to the profiles' common D50 white, so no
            // adaptation stands between them. Equal profiles give the identity matrix.
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    m[r * 3 + c] = inv[r * 3] * s[c] + inv[r * 3 + 1] * s[3 + c] + inv[r * 3 + 2] * s[6 + c];
            t->m_matrix = std::make_unique<MatrixShaper>();
            // The source's curves make the values linear before the matrix, the display's reversed
            // ones encode them after it. The reversed curves are freed right below, so fill() must
            // not hold on to these functions.
            t->m_matrix->fill([&](int c, double v) { return cmsEvalToneCurveFloat(curves[c], cmsFloat32Number(v)); },
                              [&](int c, double v) { return cmsEvalToneCurveFloat(inverse[c], cmsFloat32Number(v)); },
                              m);
        }
        // Entries the loop did not reach are still null, so this also serves after an early stop.
        for (cmsToneCurve *c : inverse) {
            if (c)
                cmsFreeToneCurve(c);
        }
        return ok;
    }

    // The inverse of a row-major 3 x 3 matrix, as its adjugate over its determinant: a diagonal of
    // 2, 4, 5 has the determinant 40, and out[0] is 20 / 40 = 0.5.
    static bool invert3(const double a[9], double out[9])
    {
        const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6])
                           + a[2] * (a[3] * a[7] - a[4] * a[6]);
        // Written as a negation so that a NaN determinant is refused too, along with colorants
        // that lie in one plane.
        if (!(std::abs(det) > 1e-9))
            return false;
        out[0] = (a[4] * a[8] - a[5] * a[7]) / det, out[1] = (a[2] * a[7] - a[1] * a[8]) / det;
        out[2] = (a[1] * a[5] - a[2] * a[4]) / det, out[3] = (a[5] * a[6] - a[3] * a[8]) / det;
        out[4] = (a[0] * a[8] - a[2] * a[6]) / det, out[5] = (a[2] * a[3] - a[0] * a[5]) / det;
        out[6] = (a[3] * a[7] - a[4] * a[6]) / det, out[7] = (a[1] * a[6] - a[0] * a[7]) / det;
        out[8] = (a[0] * a[4] - a[1] * a[3]) / det;
        return true;
    }

    // RGB and grey otherwise: tables sampled from lcms2's float conversion.
    static bool sample(ColourTransform *t, cmsHPROFILE source, cmsHPROFILE target)
    {
        if (matrix_shaper(t, source, target))
            return true;
        // A grey source has one float per sample and gives three, so it needs a separate output
        // buffer; RGB has three on both sides and is converted in place.
        const bool grey = kind_space(t->m_kind) == kGray;
        cmsHTRANSFORM f = cmsCreateTransformTHR(lcms_context(), source, grey ? TYPE_GRAY_FLT : TYPE_RGB_FLT, target,
                                                TYPE_RGB_FLT, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
        if (!f)
            return false;
        bool ok;
        if (grey) {
            t->m_grey = std::make_unique<GreyTable>();
            ok = t->m_grey->fill([f](const float *in, float *out, int n) {
                cmsDoTransform(f, in, out, cmsUInt32Number(n));
                return true;
            });
        } else {
            t->m_cube = std::make_unique<RgbCube>();
            ok = t->m_cube->fill([f](float *rgb, int n) {
                cmsDoTransform(f, rgb, rgb, cmsUInt32Number(n));
                return true;
            });
        }
        // Once filled, the table stands in for the transform. After a failed fill the table stays
        // in `t`, but build() then drops the whole object.
        cmsDeleteTransform(f);
        return ok;
    }

    // Looks the transform up, builds it on a miss and stores it. Profile and generation are copied
    // under one lock, so a display change during the build cannot label the old display's
    // transform as the new one's.
    std::shared_ptr<const ColourTransform> get(const EmbeddedColour &colour, PixelKind kind)
    {
        QByteArray displayIcc;
        long generation;
        {
            std::lock_guard<std::mutex> lock(display().mutex);
            displayIcc = display().icc;
            generation = display().generation;
        }
        const auto same = [&](const Entry &e) {
            // The profile bytes are compared only where the source is a profile; for the other
            // sources they have no say in the result.
            return e.source == colour.source && e.kind == kind && e.generation == generation
                   && (colour.source != EmbeddedColour::Source::Profile || e.profile == colour.profile);
        };
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = std::find_if(entries.begin(), entries.end(), same);
            if (it != entries.end()) {
                // Moves the entry to the front without copying it. The caller gets a share in the
                // transform, which therefore outlives its entry if that is dropped.
                entries.splice(entries.begin(), entries, it);
                return it->transform;
            }
        }
        // Built outside the lock: other workers go on meanwhile.
        std::shared_ptr<const ColourTransform> transform = build(colour, kind, displayIcc);
        std::lock_guard<std::mutex> lock(mutex);
        // Another worker may have built the same transform meanwhile, so the list is searched
        // again before inserting; this caller still uses its own. If the display changed during
        // the build, the entry carries the old generation, is not found again and drops off the
        // end.
        if (std::find_if(entries.begin(), entries.end(), same) == entries.end()) {
            entries.push_front({colour.source, colour.profile, kind, generation, transform});
            while (int(entries.size()) > kCachedTransforms)
                entries.pop_back();
        }
        return transform;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries.clear();
    }
};

// The profile is opened only to test it, and one that is not a usable RGB profile falls back to
// sRGB. The new generation is what keeps old transforms from being used; clearing the cache just
// frees them earlier, while those at work live on through their shared pointers.
void set_display_profile(const QByteArray &icc)
{
    QByteArray usable;
    if (cmsHPROFILE p = open_profile(icc, kRgb)) {
        cmsCloseProfile(p);
        usable = icc;
    }
    {
        std::lock_guard<std::mutex> lock(display().mutex);
        display().icc = usable;
        ++display().generation;
    }
    TransformCache::instance().clear();
}

QByteArray display_profile()
{
    std::lock_guard<std::mutex> lock(display().mutex);
    return display().icc;
}

std::shared_ptr<const ColourTransform> transform_to_display(const EmbeddedColour &colour, PixelKind kind)
{
    if (colour.source == EmbeddedColour::Source::Unusable)
        return nullptr;
    // Comparing the signature in the header first turns a mismatched profile away before it is
    // opened or takes up a cache entry.
    if (colour.source == EmbeddedColour::Source::Profile && profile_colour_space(colour.profile) != kind_space(kind))
        return nullptr;
    return TransformCache::instance().get(colour, kind);
}

// Judges from the declared colours alone and builds nothing, so true is no promise: Adobe RGB on a
// display with the same colours still ends in a null transform. CMYK profiles give false here.
bool converts_to_display(const EmbeddedColour &colour)
{
    switch (colour.source) {
    case EmbeddedColour::Source::None: return !display_profile().isEmpty();
    case EmbeddedColour::Source::AdobeRgb: return true;
    case EmbeddedColour::Source::Unusable: return false;
    case EmbeddedColour::Source::Profile: {
        const quint32 space = profile_colour_space(colour.profile);
        return space == kRgb || (space == kGray && colour.grey);
    }
    }
    return false;
}

quint32 profile_colour_space(const QByteArray &icc)
{
    // The signature is the big-endian word at bytes 16 to 19: 47 52 41 59 in hex reads as kGray.
    // The 0 for shorter data equals none of the spaces compared with it.
    if (icc.size() < 20)
        return 0;
    const auto *h = reinterpret_cast<const unsigned char *>(icc.constData()) + 16;
    return quint32(h[0]) << 24 | quint32(h[1]) << 16 | quint32(h[2]) << 8 | h[3];
}

namespace {

// In strips on the helper pool's threads: a 24 MP image in a fraction of the
// time, a preview in a few milliseconds less. The rows are found from
// pointers taken here, once: scanLine() on a shared image would detach it,
// and its check of the sharing is no place for several threads at once.
void apply_image(const ColourTransform &t, const QImage &in, QImage &out, ColourTransform::Alpha alpha)
{
    constexpr qint64 kPixelsPerStrip = 128 * 1024;
    uchar *const to = out.bits(); // first: `in` may be `out`
    const uchar *const from = in.constBits();
    const qsizetype toLine = out.bytesPerLine(), fromLine = in.bytesPerLine();
    const int w = in.width(), h = in.height();
    // At width 6000 a strip is 131072 / 6000 = 21 rows, and a height of 4000 makes 191 strips, the
    // last one shorter. A row wider than a strip still counts as one. The height must be at least
    // 1, or the clamp's bounds would cross.
    const int rows = int(std::clamp<qint64>(kPixelsPerStrip / std::max(1, w), 1, h));
    const int strips = (h + rows - 1) / rows;
    std::atomic<int> next{0};
    HelperPool::instance().run(strips - 1, [&] {
        // Each thread takes the next free strip number until none is left. Relaxed order is
        // enough, since the counter only has to hand out each number once and no two strips share
        // a row.
        for (int s; (s = next.fetch_add(1, std::memory_order_relaxed)) < strips;) {
            for (int y = s * rows; y < std::min(h, (s + 1) * rows); ++y)
                t.apply(from + y * fromLine, to + y * toLine, w, alpha);
        }
    });
}

} // namespace

QImage to_display_colours(QImage image, const EmbeddedColour &colour)
{
    if (image.isNull() || colour.source == EmbeddedColour::Source::Unusable)
        return image;
    const bool grey = colour.source == EmbeddedColour::Source::Profile && profile_colour_space(colour.profile) == kGray;
    const bool alpha = image.hasAlphaChannel();
    // A grey profile says nothing about a colour image's numbers. Whether
    // the numbers are grey is the file's to say: a decoder may hand grey over
    // in any form (16-bit grey and alpha comes as 64-bit RGBA).
    if (grey && !colour.grey)
        return image;
    PixelKind kind = PixelKind::Rgb32;
    // Opaque grey is packed to one byte a pixel; grey with alpha stays in 32-bit words, so that
    // the alpha passes through.
    if (grey)
        kind = alpha ? PixelKind::GreyInRgb32 : PixelKind::Grey8;
    const std::shared_ptr<const ColourTransform> t = transform_to_display(colour, kind);
    if (!t)
        return image;
    if (kind == PixelKind::Grey8) {
        const QImage in = image.convertToFormat(QImage::Format_Grayscale8);
        QImage out(in.size(), QImage::Format_RGB32);
        if (out.isNull())
            return image;
        apply_image(*t, in, out, ColourTransform::Alpha::Opaque);
        return out;
    }
    // ARGB32 and not its premultiplied form, because the curves hold for the colour itself and not
    // for its product with alpha.
    const QImage::Format format = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    if (image.format() != format)
        image = std::move(image).convertToFormat(format);
    // The old colour space is taken off, since the numbers will be the display's from here on and
    // a later conversion by that tag would shift them a second time.
    image.setColorSpace(QColorSpace());
    if (image.isNull() || !image.bits()) // bits() detaches a shared image
        return image;
    apply_image(*t, image, image, alpha ? ColourTransform::Alpha::Kept : ColourTransform::Alpha::Opaque);
    return image;
}

} // namespace kepo
