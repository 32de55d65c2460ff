/*
 * Tells JPEG from PNG by the leading bytes and walks that format's structure to fill one
 * EmbeddedColour. For a JPEG the whole marker sequence is walked first, gathering profile pieces,
 * the EXIF answer and the component count, and only then is the source decided, so a profile
 * outranks EXIF wherever each stood. For a PNG the walk ends at the first iCCP chunk or at the
 * image data. Any other input, empty included, gives the default result with source None.
 */
#include "colour/EmbeddedColour.h"

#include "codecs/JpegMarkers.h"
#include "codecs/PngChunks.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace kepo {

namespace {

using Bytes = const unsigned char *;

// Neither function checks bounds; ExifReader does so before calling them.
quint32 be16(Bytes p) { return quint32(p[0]) << 8 | p[1]; }
quint32 be32(Bytes p) { return be16(p) << 16 | be16(p + 2); }

// EXIF's two facts about colour: ColorSpace in the EXIF directory and the
// interoperability index in the directory it points to. Each offset is
// checked against the block, and each directory is visited at most once.
class ExifReader
{
public:
    // `p` is the start of the TIFF header, just past "Exif\0\0", because the offsets inside the
    // block count from there.
    ExifReader(Bytes p, size_t n) : m_p(p), m_n(n) {}

    bool says_adobe_rgb()
    {
        if (m_n < 8 || !(std::memcmp(m_p, "II", 2) == 0 || std::memcmp(m_p, "MM", 2) == 0))
            return false;
        // Must be set before the first u16 or u32, which read in this byte order: 42 is stored as
        // 2A 00 after "II" and as 00 2A after "MM".
        m_little = m_p[0] == 'I';
        if (u16(2) != 42)
            return false;
        quint32 exifDir = 0, interopDir = 0, colourSpace = 0;
        entry(u32(4), 0x8769, &exifDir);
        if (!exifDir)
            return false;
        entry(exifDir, 0xA001, &colourSpace);
        entry(exifDir, 0xA005, &interopDir);
        if (colourSpace != 0xFFFF || !interopDir)
            return false;
        // The index is four ASCII bytes with its zero, stored in the entry itself.
        const size_t at = find(interopDir, 0x0001);
        // Type 2 is ASCII. A count above 4 would mean that the last four bytes hold an offset
        // instead of the text, so it is refused before they are compared.
        return at && at + 12 <= m_n && u16(at + 2) == 2 && u32(at + 4) <= 4 && std::memcmp(m_p + at + 8, "R03", 3) == 0;
    }

private:
    quint32 u16(size_t at) const
    {
        // A read past the end gives 0, which callers then take as a missing value or an empty
        // directory.
        if (at + 2 > m_n)
            return 0;
        return m_little ? quint32(m_p[at]) | quint32(m_p[at + 1]) << 8 : be16(m_p + at);
    }
    quint32 u32(size_t at) const
    {
        if (at + 4 > m_n)
            return 0;
        return m_little ? u16(at) | u16(at + 2) << 16 : be32(m_p + at);
    }
    // Offset of the entry `tag` in the directory at `dir`, 0 when absent.
    size_t find(quint32 dir, quint32 tag) const
    {
        // An offset below 8 would point into the TIFF header itself. No entry can therefore start
        // at 0, which leaves 0 free to mean absent.
        if (dir < 8 || dir + 2 > m_n)
            return 0;
        const quint32 count = u16(dir);
        for (quint32 i = 0; i < count; ++i) {
            // Entries of 12 bytes follow the two-byte count: in a directory at 8, entry 2 starts
            // at 8 + 2 + 24 = 34.
            const size_t at = size_t(dir) + 2 + size_t(i) * 12;
            if (at + 12 > m_n)
                return 0;
            if (u16(at) == tag)
                return at;
        }
        return 0;
    }
    // The value of a SHORT or LONG entry.
    void entry(quint32 dir, quint32 tag, quint32 *value) const
    {
        const size_t at = find(dir, tag);
        // An absent entry, or one with several values, leaves `*value` untouched, so callers start
        // it at 0.
        if (!at || u32(at + 4) != 1)
            return;
        const quint32 type = u16(at + 2);
        // A SHORT fills the first two of the four value bytes. Read as a LONG in a big-endian
        // block, 0xFFFF would come out as 0xFFFF0000.
        if (type == 3)
            *value = u16(at + 8);
        else if (type == 4)
            *value = u32(at + 8);
    }

    Bytes m_p;
    size_t m_n;
    bool m_little = false;
};

EmbeddedColour read_jpeg(Bytes p, size_t n)
{
    EmbeddedColour out;
    // Keyed by sequence number, so that joining them in map order restores the profile even when
    // the segments come out of order.
    std::map<int, QByteArray> pieces;
    int pieceCount = 0;
    bool broken = false, adobeExif = false;
    qint64 total = 0;
    JpegMarkers markers(p, qint64(n));
    while (markers.next()) {
        const int marker = markers.code();
        Bytes seg = markers.segment();
        const size_t segLength = size_t(markers.segment_length());
        // The 14 bytes are the 12-byte tag with its zero, the piece's number (from 1) and the
        // number of pieces.
        if (marker == 0xE2 && segLength >= 14 && std::memcmp(seg, "ICC_PROFILE\0", 12) == 0) {
            const int seq = seg[12], count = seg[13];
            total += qint64(segLength - 14);
            // A repeated number or a changed count spoils the whole profile. The total is checked
            // before the piece is copied, so the copies stay within the limit.
            if (seq == 0 || seq > count || (pieceCount && count != pieceCount) || pieces.count(seq)
                || total > kMaxProfileBytes)
                broken = true;
            else
                pieces[seq] = QByteArray(reinterpret_cast<const char *>(seg + 14), int(segLength - 14));
            pieceCount = count;
        } else if (marker == 0xE1 && segLength >= 6 && std::memcmp(seg, "Exif\0\0", 6) == 0 && !adobeExif) {
            // C0 to CF are frame headers except C4, C8 and CC. Precision (1 byte), height (2) and
            // width (2) come before the component count, hence index 5.
            adobeExif = ExifReader(seg + 6, segLength - 6).says_adobe_rgb();
        } else if ((marker >= 0xC0 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC
                   && segLength >= 6) {
            out.jpegComponents = seg[5];
        }
    }
    out.grey = out.jpegComponents == 1;
    // `broken` is tested as well because a piece that declares a count of 0 leaves pieceCount at
    // 0.
    if (pieceCount || broken) {
        // The numbers kept are distinct and within 1 to count, so equal sizes prove that none is
        // missing: pieces 1 and 3 of 3 give 2 against 3, which is unusable.
        if (broken || int(pieces.size()) != pieceCount) {
            out.source = EmbeddedColour::Source::Unusable;
            return out;
        }
        for (const auto &piece : pieces)
            out.profile += piece.second;
        out.source = EmbeddedColour::Source::Profile;
        return out;
    }
    if (adobeExif)
        out.source = EmbeddedColour::Source::AdobeRgb;
    return out;
}

// Inflates at most kMaxProfileBytes; anything more, or broken data, is unusable.
bool inflate_bounded(Bytes in, size_t n, QByteArray *out)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<unsigned char *>(in);
    z.avail_in = uInt(n);
    QByteArray buffer;
    int status = Z_OK;
    while (status == Z_OK) {
        const int chunk = 64 * 1024;
        // Amounts to size > kMaxProfileBytes. After 128 full chunks, exactly 8 MiB, one more round
        // is allowed so that the stream's end can still be seen; the buffer never exceeds the
        // limit by more than one chunk.
        if (buffer.size() + chunk > kMaxProfileBytes + chunk)
            break;
        const int before = buffer.size();
        buffer.resize(before + chunk);
        z.next_out = reinterpret_cast<unsigned char *>(buffer.data() + before);
        z.avail_out = uInt(chunk);
        status = inflate(&z, Z_NO_FLUSH);
        // Cuts off the unfilled part, so the next round appends right behind the last byte
        // produced.
        buffer.resize(before + chunk - int(z.avail_out));
        if (status == Z_OK && z.avail_in == 0 && z.avail_out != 0)
            status = Z_BUF_ERROR; // input ended without the stream's end
    }
    inflateEnd(&z);
    // `*out` is written only on success, so a failed profile leaves the caller's bytes empty.
    if (status != Z_STREAM_END || buffer.size() > kMaxProfileBytes)
        return false;
    *out = buffer;
    return true;
}

EmbeddedColour read_png(Bytes p, size_t n)
{
    EmbeddedColour out;
    // IHDR comes first; its colour type is the tenth byte of its data.
    if (n >= 8 + 8 + 13 && std::memcmp(p + 12, "IHDR", 4) == 0)
        out.grey = p[25] == 0 || p[25] == 4;
    // Gives fewer bytes than asked for near the end of the buffer, and 0 beyond it.
    const png::ReadAt read = [p, n](std::uint64_t at, std::uint8_t *to, std::size_t want) -> long long {
        if (at >= n)
            return 0;
        const size_t piece = std::min<size_t>(want, n - size_t(at));
        std::memcpy(to, p + at, piece);
        return (long long)piece;
    };
    png::PngChunks chunks(read, 4096);
    chunks.pass(8);
    std::vector<std::uint8_t> data;
    for (;;) {
        std::uint32_t length, type;
        if (chunks.next(&length, &type) != png::PngChunks::Head::Ok || type == png::kIDAT || type == png::kIEND)
            break;
        if (type != png::kICCP) {
            // The 4 is the chunk's CRC, which `length` does not count.
            chunks.pass(std::uint64_t(length) + 4);
            continue;
        }
        // Whole with its CRC, which is not held against it: a damaged
        // profile counts as unusable.
        if (!chunks.read_data(length, &data) || chunks.finish(0) == png::PngChunks::Crc::End)
            break;
        // A name of 1 to 79 bytes, its zero, the method (0: deflate), the data.
        const Bytes d = data.data();
        // For the name "abc" the zero is at 3, the method at 4 and the deflate data from 5, which
        // leaves length - 5 bytes. The search stops at 80 bytes, the longest name with its zero.
        const void *zero = length ? std::memchr(d, 0, std::min<size_t>(length, 80)) : nullptr;
        const size_t nameLength = zero ? size_t(static_cast<Bytes>(zero) - d) : 0;
        out.source = EmbeddedColour::Source::Unusable;
        if (zero && nameLength >= 1 && nameLength + 2 <= length && d[nameLength + 1] == 0
            && inflate_bounded(d + nameLength + 2, length - nameLength - 2, &out.profile))
            out.source = EmbeddedColour::Source::Profile;
        return out;
    }
    return out;
}

} // namespace

EmbeddedColour read_embedded_colour(const QByteArray &file)
{
    Bytes p = reinterpret_cast<Bytes>(file.constData());
    const size_t n = size_t(file.size());
    if (n >= 4 && p[0] == 0xFF && p[1] == 0xD8)
        return read_jpeg(p, n);
    if (n >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0)
        return read_png(p, n);
    return {};
}

} // namespace kepo
