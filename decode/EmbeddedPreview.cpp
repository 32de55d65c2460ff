#include "decode/EmbeddedPreview.h"

#include "colour/ColourTransform.h"
#include "decode/ByteSource.h"
#include "decode/JpegDirect.h"
#include "decode/JpegRead.h"
#include "files/RegularFile.h"

#include <unistd.h>

#include <algorithm>

namespace kepo {

namespace {

// A head is read in growing pieces from the first: cameras write well under
// 100 KB before the scan. APP segments can hold a colour profile of up to
// about 16 MB, beyond which no head is followed.
constexpr qint64 kFirstRead = 64 * 1024;
constexpr qint64 kMaxHead = 17LL * 1024 * 1024;
// Appends the bytes at `offset + bytes->size()` up to `offset + end` of `in`.
bool read_to(const ByteSource &in, qint64 offset, qint64 end, QByteArray *bytes)
{
    qint64 at = bytes->size();
    if (end <= at)
        return true;
    bytes->resize(int(end));
    if (in.read_fully(offset + at, bytes->data() + at, end - at))
        return true;
    bytes->resize(int(at)); // only what was read
    return false;
}

// The head of the JPEG at `offset` (`length` bytes of the file), up to its
// first scan, read in pieces that grow as its segments need from `first`.
bool read_head(const ByteSource &in, qint64 offset, qint64 length, QByteArray *bytes, JpegHead *parsed,
               qint64 first = kFirstRead)
{
    qint64 want = std::min(length, first);
    for (;;) {
        if (!read_to(in, offset, want, bytes))
            return false;
        *parsed = parse_jpeg_head(*bytes, length);
        if (parsed->complete || !parsed->jpeg || parsed->wanted <= bytes->size())
            return parsed->complete;
        want = std::min({length, kMaxHead, std::max(parsed->wanted, 2 * qint64(bytes->size()))});
        if (want <= bytes->size())
            return false;
    }
}

// The embedded images' own heads, where their sizes are not known yet: each
// read once, kept in `bytes` for the decode.
void learn_sizes(const ByteSource &in, const QSize &primary, std::vector<EmbeddedJpeg> *images,
                 std::vector<QByteArray> *bytes)
{
    bytes->assign(images->size(), QByteArray());
    const auto unknown = [](const EmbeddedJpeg &e) {
        return preview_kind(e) && e.size.isEmpty() && e.length <= kMaxEmbeddedBytes;
    };
    // The usual single preview is read in one go: on a share every read costs a round trip.
    const bool alone = std::count_if(images->begin(), images->end(), unknown) == 1;
    for (size_t i = 0; i < images->size(); ++i) {
        EmbeddedJpeg &e = (*images)[i];
        if (!unknown(e) || in.stopped())
            continue;
        JpegHead own;
        if (!read_head(in, e.offset, e.length, &(*bytes)[i], &own, alone ? e.length : kFirstRead))
            continue;
        e.size = own.size;
        e.baseline = own.baseline;
        if (!usable_preview(e, primary))
            (*bytes)[i].clear();
    }
}

// The whole of image `e`, whose first bytes `got` holds; empty unless it
// ends as a JPEG does (a length that lies cuts it or runs on).
QByteArray whole_image(const ByteSource &in, const EmbeddedJpeg &e, const QByteArray &head, QByteArray got)
{
    if (e.exifThumbnail)
        got = head.mid(int(e.offset), int(e.length));
    else if (!read_to(in, e.offset, e.length, &got))
        return {};
    if (got.size() != e.length || !got.endsWith("\xFF\xD9"))
        return {};
    return got;
}

struct Opened
{
    int fd = -1;
    ~Opened()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

QImageIOHandler::Transformations exif_transformation(int orientation)
{
    switch (orientation) {
    case 2: return QImageIOHandler::TransformationMirror;
    case 3: return QImageIOHandler::TransformationRotate180;
    case 4: return QImageIOHandler::TransformationFlip;
    case 5: return QImageIOHandler::TransformationFlipAndRotate90;
    case 6: return QImageIOHandler::TransformationRotate90;
    case 7: return QImageIOHandler::TransformationMirrorAndRotate90;
    case 8: return QImageIOHandler::TransformationRotate270;
    default: return QImageIOHandler::TransformationNone;
    }
}

QImage decode_embedded(const QByteArray &jpeg, const QSize &scaled, QImageIOHandler::Transformations transformation,
                       const EmbeddedColour &primaryColour, const std::atomic<bool> *stop)
{
    EmbeddedColour colour = read_embedded_colour(jpeg);
    if (colour.source == EmbeddedColour::Source::None) {
        const int components = colour.jpegComponents;
        colour = primaryColour;
        colour.jpegComponents = components;
    }
    const auto stopped = [stop] { return stop && stop->load(); };
    const ByteSource in = ByteSource::memory(&jpeg, stop);
    QImage direct = decode_jpeg_in_colour(&in, colour, scaled, transformation, stop);
    if (!direct.isNull() || stopped())
        return stopped() ? QImage() : direct;
    QImage image = read_jpeg(&in, scaled, transformation, JpegDamage::Refuse);
    if (image.isNull() || stopped())
        return {};
    return to_display_colours(std::move(image), colour);
}

namespace {

// The embedded image a preview of `primary` for `target` is decoded from,
// whole, with the file's head; empty when none serves.
struct Chosen
{
    QByteArray jpeg, head;
    EmbeddedColour colour; // the file's, from its head
    bool turned = false;
};

Chosen choose_from(const ByteSource &in, const FileHead *known, const QSize &primary, const QSize &target,
                   QImageIOHandler::Transformations transformation, qreal dpr, FileHead *learned = nullptr)
{
    Chosen c;
    if (target.isEmpty() || target.width() >= primary.width() || target.height() >= primary.height())
        return c;
    FileHead read;
    if (!known) {
        if (!read_file_head(in, &read))
            return c;
        known = &read;
    }
    const JpegHead &parsed = known->parsed;
    c.head = known->bytes;
    c.colour = known->colour;
    if (!parsed.complete || parsed.size != primary || parsed.embedded.empty())
        return c;
    std::vector<EmbeddedJpeg> images = parsed.embedded;
    std::vector<QByteArray> bytes;
    learn_sizes(in, primary, &images, &bytes);
    if (learned)
        learned->parsed.embedded = images;
    c.turned = transformation & QImageIOHandler::TransformationRotate90;
    // A shown pixel is `dpr` pixels of the target; never less than one, which its rounding takes.
    const int chosen = choose_preview(images, primary, target, c.turned, std::max(1.0, double(dpr)));
    if (chosen >= 0 && !in.stopped())
        c.jpeg = whole_image(in, images[size_t(chosen)], c.head, bytes[size_t(chosen)]);
    return c;
}

} // namespace

bool read_file_head(const ByteSource &in, FileHead *head)
{
    head->bytes.clear();
    const bool complete = read_head(in, 0, in.size(), &head->bytes, &head->parsed);
    head->colour = complete ? read_embedded_colour(head->bytes) : EmbeddedColour();
    return complete;
}

QImage embedded_preview(const ByteSource &in, const QSize &primary, const QSize &target,
                        QImageIOHandler::Transformations transformation, qreal dpr, const FileHead *head)
{
    const Chosen c = choose_from(in, head, primary, target, transformation, dpr);
    if (c.jpeg.isEmpty())
        return {};
    QImage image = decode_embedded(c.jpeg, target, transformation, c.colour, in.stop());
    const QSize upright = c.turned ? target.transposed() : target;
    return image.size() == upright ? image : QImage();
}

bool read_embedded_preview(QByteArray *file, const ByteSource::Fill &fill, const QSize &primary, const QSize &target,
                           QImageIOHandler::Transformations transformation, qreal dpr, const std::atomic<bool> *stop,
                           FileHead *head)
{
    const ByteSource in = ByteSource::parts(file, fill, stop);
    return !choose_from(in, head, primary, target, transformation, dpr, head).jpeg.isEmpty();
}

QImage stand_in_from_head(const QByteArray &head, qint64 fileSize)
{
    const JpegHead parsed = parse_jpeg_head(head, fileSize);
    if (!parsed.complete)
        return {};
    const int chosen = choose_stand_in(parsed.embedded, parsed.size);
    if (chosen < 0)
        return {};
    const EmbeddedJpeg &e = parsed.embedded[size_t(chosen)];
    if (e.offset + e.length > head.size())
        return {};
    const QByteArray jpeg = head.mid(int(e.offset), int(e.length));
    if (!jpeg.endsWith("\xFF\xD9"))
        return {};
    return decode_embedded(jpeg, QSize(), exif_transformation(parsed.orientation), read_embedded_colour(head), nullptr);
}

QImage embedded_stand_in(const QByteArray &nativePath, const std::atomic<bool> *stop,
                         const ByteSource::ReadObserver &observer)
{
    Opened file;
    qint64 size = 0;
    file.fd = open_regular_file(nativePath, &size);
    if (file.fd < 0)
        return {};
    const ByteSource in = ByteSource::descriptor(file.fd, size, stop, observer);
    QByteArray head;
    JpegHead parsed;
    if (!read_head(in, 0, size, &head, &parsed) || parsed.embedded.empty())
        return {};
    // The head's own thumbnail when it serves: nothing more to read.
    const QImage fromHead = stand_in_from_head(head, size);
    if (!fromHead.isNull())
        return fromHead;
    std::vector<EmbeddedJpeg> images;
    for (const EmbeddedJpeg &e : parsed.embedded) {
        if (!e.exifThumbnail) // tried above
            images.push_back(e);
    }
    std::vector<QByteArray> bytes;
    learn_sizes(in, parsed.size, &images, &bytes);
    const int chosen = choose_stand_in(images, parsed.size);
    if (chosen < 0 || in.stopped())
        return {};
    const QByteArray jpeg = whole_image(in, images[size_t(chosen)], head, bytes[size_t(chosen)]);
    if (jpeg.isEmpty())
        return {};
    return decode_embedded(jpeg, QSize(), exif_transformation(parsed.orientation), read_embedded_colour(head), stop);
}

} // namespace kepo
