// The bytes as the head of a JPEG file and as the whole file: the parser
// of its segments, the choice of an embedded image for a preview and a
// stand-in, and their decodes from the head and from the file.
#include "FuzzSupport.h"

#include "codecs/JpegHead.h"
#include "decode/EmbeddedPreview.h"
#include "decode/ImageDecode.h"

#include <QByteArray>

#include <cstdint>
#include <unistd.h>

namespace {

using kepofuzz::check;

void check_head(const kepo::JpegHead &head, const QByteArray &data, qint64 fileSize)
{
    check(!head.complete || (head.jpeg && head.length <= data.size()));
    check(head.complete || head.wanted == 0 || (head.wanted > data.size() && head.wanted <= fileSize));
    for (const kepo::EmbeddedJpeg &e : head.embedded) {
        check(e.offset >= 0 && e.length >= 4 && e.offset + e.length <= fileSize);
        // A thumbnail lies in the bytes given; the MPF images, listed once the head is complete, after it.
        if (e.exifThumbnail)
            check(e.offset + e.length <= data.size() && (!head.complete || e.offset + e.length <= head.length));
        else
            check(head.complete && e.offset >= head.length);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    kepofuzz::start_with_input_file(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QByteArray data(reinterpret_cast<const char *>(bytes), int(size));
    // The head alone, as part of a larger file, and the whole file.
    for (const qint64 fileSize : {qint64(size), qint64(size) * 3 + 7}) {
        const kepo::JpegHead head = kepo::parse_jpeg_head(data, fileSize);
        check_head(head, data, fileSize);
        const QImage standIn = kepo::stand_in_from_head(data, fileSize);
        check(standIn.isNull() || qint64(standIn.width()) * standIn.height() <= 3840LL * 2160);
        // Cut short, the head asks for more than it has.
        const QByteArray cut = data.left(int(size / 2));
        const kepo::JpegHead part = kepo::parse_jpeg_head(cut, fileSize);
        check_head(part, cut, fileSize);
    }

    const kepo::JpegHead head = kepo::parse_jpeg_head(data, qint64(size));
    const int fd = kepofuzz::write_input(data);
    const QImage standIn = kepo::embedded_stand_in(kepofuzz::input_path(), nullptr);
    check(standIn.isNull() || qint64(standIn.width()) * standIn.height() <= 3840LL * 2160);
    // A preview as decode_preview asks for one: for a primary within the
    // pixel budget, below its size.
    const QSize primary = head.size;
    if (head.complete && !primary.isEmpty() && qint64(primary.width()) * primary.height() <= kepo::kPixelBudget) {
        for (const int high : {8, 500}) {
            if (high >= primary.height())
                continue;
            const QSize target(std::max(1, int(qint64(primary.width()) * high / primary.height())), high);
            if (target.width() >= primary.width())
                continue;
            for (const int orientation : {1, 6}) {
                const auto t = kepo::exif_transformation(orientation);
                const QImage image =
                    kepo::embedded_preview(kepo::ByteSource::descriptor(fd, qint64(size)), primary, target, t, 1.0);
                check(image.isNull() || image.size() == (orientation == 6 ? target.transposed() : target));
            }
        }
    }
    ::close(fd);
    return 0;
}
