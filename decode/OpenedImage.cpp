#include "decode/OpenedImage.h"

#include "colour/ColourTransform.h"
#include "decode/JpegDirect.h"
#include "decode/JpegRead.h"
#include "decode/PngDecode.h"
#include "decode/StoppableDevice.h"
#include "files/RegularFile.h"

#include <QImageReader>

#include <unistd.h>

namespace kepo {

OpenedImage::OpenedImage(const ImageInput &input, const std::atomic<bool> *stop)
{
    if (input.kind() == ImageInput::Kind::Path) {
        qint64 size = 0;
        m_fd = open_regular_file(input.data(), &size);
        if (m_fd < 0)
            return;
        m_source = ByteSource::descriptor(m_fd, size, stop, input.read_observer());
    } else {
        m_source = ByteSource::memory(&input.data(), stop);
    }
    m_plan = input.plan() ? *input.plan() : DecodePlan::of(m_source);
}

OpenedImage::~OpenedImage()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Qt's decoders pull their input through the device a few kilobytes at a
// time, which costs a large JPEG about a fifth more than the decoder itself;
// the whole file read in one go into memory avoids that. A larger file is
// read as the decoder goes. Either way every read checks the stop flag, and
// JPEG is decoded by a loop that also checks it between rows. A PNG is read as
// its decoder goes, whatever its size, a piece at a time, and never held whole.
QImage OpenedImage::read(const QSize &target) const
{
    const std::atomic<bool> *stop = m_source.stop();
    const auto stopped = [stop] { return stop && stop->load(); };
    if (m_plan.png) {
        // libpng, which reads the rarer kinds, allocates each chunk's
        // claimed length, also after the image data.
        if (!m_plan.pngOwnKind && !png_chunks_fit(m_source, false))
            return {};
        return decode_png(m_source, target);
    }
    const qint64 size = m_source.size();
    QByteArray data;
    if (m_fd >= 0 && size > 0 && size <= kMaxFileInMemory)
        data = m_source.read_whole();
    if (stopped())
        return {};
    const ByteSource in = data.isEmpty() ? m_source : ByteSource::memory(&data, stop);
    // Shown in the display's colours, converted here on the decoding
    // thread. A file too large to be held in memory has its colours read
    // from its start alone.
    const EmbeddedColour colour =
        m_plan.head_read() || !in.whole() ? m_plan.colour(in) : read_embedded_colour(*in.whole_bytes());
    if (stopped())
        return {};
    QImage direct = decode_jpeg_in_colour(&in, colour, target, m_plan.transformation, stop);
    if (!direct.isNull() || stopped())
        return direct;
    QImage image;
    if (m_plan.is_jpeg_reader()) {
        image = read_jpeg(&in, target, m_plan.transformation);
    } else {
        StoppableDevice device(in);
        QImageReader reader(&device);
        reader.setAutoTransform(true);
        if (target.isValid())
            reader.setScaledSize(target);
        image = reader.read();
    }
    return stopped() ? image : to_display_colours(std::move(image), colour);
}

} // namespace kepo
