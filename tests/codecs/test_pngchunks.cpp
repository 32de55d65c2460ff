// A PNG's chunks walked as the reader walks them: lengths, types and CRCs
// checked as libpng checks them, data read, passed over or skipped.
#include "codecs/PngChunks.h"
#include "support/KepoTest.h"

#include <QtEndian>
#include <QtTest>

#include <zlib.h>

#include <cstring>

using kepo::png::PngChunks;

namespace {

// PNG stores its numbers big-endian. walk() also uses this to turn a chunk type read as a number
// back into its four letters.
QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian<quint32>(v, b.data());
    return b;
}

// A chunk with its CRC, or `crcDelta` off it.
QByteArray chunk(const char *type, const QByteArray &data, quint32 crcDelta = 0)
{
    // The CRC covers the type and the data but not the length, so those two are joined before it
    // is computed.
    const QByteArray typed = QByteArray(type, 4) + data;
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size())));
    return be32(quint32(data.size())) + typed + be32(crc + crcDelta);
}

const QByteArray kSignature("\x89PNG\r\n\x1a\n", 8);

// The lambda holds its own QByteArray, so a temporary may be passed in. Like a file read it gives
// fewer bytes near the end and 0 past it.
kepo::png::ReadAt reading(const QByteArray &file)
{
    return [file](std::uint64_t at, std::uint8_t *to, std::size_t n) -> long long {
        if (at >= std::uint64_t(file.size()))
            return 0;
        // The check above keeps this subtraction from going below zero, which would wrap to a huge
        // unsigned size.
        const std::size_t piece = std::min<std::size_t>(n, std::size_t(file.size() - qint64(at)));
        std::memcpy(to, file.constData() + at, piece);
        return qint64(piece);
    };
}

} // namespace

class TestPngChunks : public QObject
{
    Q_OBJECT

private slots:
    // Each row: the chunks after the signature, and each one's walk as
    // "type:length:what its CRC says" up to the end, or what stops it.
    // Read-aheads of 16 bytes and of the reader's own size.
    void walk_data()
    {
        QTest::addColumn<QByteArray>("chunks");
        QTest::addColumn<QString>("walk");
        const QByteArray data(40, 'x');
        QTest::newRow("whole") << chunk("IHDR", QByteArray(13, '\1')) + chunk("tEXt", data) + chunk("IEND", {})
                               << "IHDR:13:right tEXt:40:right IEND:0:right end";
        QTest::newRow("a wrong CRC") << chunk("iCCP", data, 1) + chunk("IEND", {}) << "iCCP:40:wrong IEND:0:right end";
        // Eight bytes are enough here: the length is judged from the head alone, before any data
        // is asked for.
        QTest::newRow("a length of 2^31") << be32(0x80000000u) + "IDAT"
                                          << "IDAT:2147483648:bad length";
        QTest::newRow("a type not of letters") << chunk("IH1R", data) << "IH1R:40:bad type";
        // The chunk is 52 bytes long, so 50 remain: all its data and half its CRC. The walk gets
        // through the data and finds the end in finish().
        QTest::newRow("cut in its CRC") << chunk("IDAT", data).chopped(2) << "IDAT:40:cut end";
        // Twenty bytes leave the head and 12 of the 40 data bytes, so the cut shows while data is
        // read or skipped.
        QTest::newRow("cut in its data") << chunk("IDAT", data).left(20) << "IDAT:40:cut end";
        // Three bytes do not make a head, so next() reports the end and no chunk is listed.
        QTest::newRow("cut in its length") << chunk("IEND", {}).left(3) << "end";
    }
    void walk()
    {
        QFETCH(QByteArray, chunks);
        QFETCH(QString, walk);
        // Sixteen bytes are fewer than the 40 of data, so a chunk has to be fetched in several
        // pieces.
        for (const std::size_t readAhead : {std::size_t(16), PngChunks::kReadAhead}) {
            // Each row is walked twice, once reading the data and once skipping it. Both must
            // produce the same text, so skip() has to bring the CRC up to date just as the read
            // path does.
            for (const bool passing : {false, true}) {
                PngChunks c(reading(kSignature + chunks), readAhead);
                QVERIFY(c.signature());
                QStringList seen;
                for (;;) {
                    const std::uint64_t at = c.offset();
                    std::uint32_t length = 0, type = 0;
                    const PngChunks::Head head = c.next(&length, &type);
                    if (head == PngChunks::Head::End) {
                        seen << "end";
                        break;
                    }
                    // The eight bytes of length and type are consumed even when next() rejects
                    // them.
                    QCOMPARE(c.offset(), at + 8);
                    const QByteArray name = be32(type);
                    seen << QString("%1:%2:").arg(QString::fromLatin1(name)).arg(length);
                    if (head != PngChunks::Head::Ok) {
                        seen.last() += head == PngChunks::Head::BadLength ? "bad length" : "bad type";
                        break;
                    }
                    // The running CRC starts from the type; the data is added below and finish()
                    // compares the result with the stored one.
                    std::uint32_t crc = PngChunks::type_crc(type);
                    if (passing) {
                        // After a cut the loop goes back to next(), which must then say End: that
                        // is where the "end" after "cut" comes from.
                        if (!c.skip(length, &crc)) {
                            seen.last() += "cut";
                            continue;
                        }
                    } else {
                        std::vector<std::uint8_t> got;
                        if (!c.read_data(length, &got)) {
                            seen.last() += "cut";
                            continue;
                        }
                        // The offset counts the 8 signature bytes that `chunks` lacks, which
                        // cancel the 8 of the head: the first chunk starts at 8, its data at 16 in
                        // the file and at 8 in `chunks`.
                        QCOMPARE(QByteArray(reinterpret_cast<const char *>(got.data()), int(got.size())),
                                 chunks.mid(int(at), int(length)));
                        if (!got.empty()) // zlib's CRC of no buffer is 0
                            crc = quint32(crc32(crc, got.data(), uInt(got.size())));
                    }
                    const PngChunks::Crc stored = c.finish(crc);
                    seen.last() += stored == PngChunks::Crc::Right   ? "right"
                                   : stored == PngChunks::Crc::Wrong ? "wrong"
                                                                     : "cut";
                    // A whole chunk takes 12 bytes beside its data: length, type and CRC, four
                    // each.
                    if (stored != PngChunks::Crc::End)
                        QCOMPARE(c.offset(), at + 12 + length);
                }
                QCOMPARE(seen.join(' '), walk);
            }
        }
    }

    // Passed over without reading: the next chunk is where its length says,
    // within the read-ahead or beyond it; past the end is the end.
    void pass()
    {
        const QByteArray file = kSignature + chunk("tEXt", QByteArray(100, 'y')) + chunk("IEND", {});
        // The file has 8 + 112 + 12 = 132 bytes, so 512 holds all of it at once, while with 16 the
        // jump leaves the buffer.
        for (const std::size_t readAhead : {std::size_t(16), std::size_t(512)}) {
            PngChunks c(reading(file), readAhead);
            c.pass(8);
            std::uint32_t length, type;
            QCOMPARE(c.next(&length, &type), PngChunks::Head::Ok);
            QCOMPARE(type, kepo::png::chunk_type("tEXt"));
            // pass() takes the CRC's four bytes as well. The length is widened first so that
            // adding 4 cannot overflow 32 bits.
            c.pass(std::uint64_t(length) + 4);
            QCOMPARE(c.offset(), std::uint64_t(8 + 12 + 100));
            QCOMPARE(c.next(&length, &type), PngChunks::Head::Ok);
            QCOMPARE(type, kepo::png::kIEND);
            c.pass(1000);
            QCOMPARE(c.next(&length, &type), PngChunks::Head::End);
        }
        QVERIFY(!PngChunks(reading(kSignature.left(7))).signature());
        // The length is given because the literal holds zero bytes; without it the array would be
        // six bytes long and fail for being short.
        QVERIFY(!PngChunks(reading(QByteArray("GIF89a\0\0", 8))).signature());
    }
};

KEPO_TEST_MAIN(TestPngChunks)
#include "test_pngchunks.moc"
