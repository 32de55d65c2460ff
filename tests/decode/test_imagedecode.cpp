// Reading images for the viewers: reduced previews, upright photos, bad input.
#include "colour/ColourTransform.h"
#include "colour/EmbeddedColour.h"
#include "decode/ImageDecode.h"
#include "decode/ImageFormat.h"
#include "support/AllocationPeak.h"
#include "support/ColourCharts.h"
#include "support/JpegFiles.h"
#include "support/KepoTest.h"

#include <QApplication>
#include <QBuffer>
#include <QColorSpace>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QtEndian>

#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

quint32 crc32(const QByteArray &data)
{
    quint32 c = 0xffffffffu;
    for (char ch : data) {
        c ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray png_chunk(const QByteArray &type, const QByteArray &data)
{
    return be32(quint32(data.size())) + type + data + be32(crc32(type + data));
}

// A valid PNG header that claims w x h, followed by a few bytes of data.
QByteArray png_claiming(quint32 w, quint32 h)
{
    const QByteArray ihdr = be32(w) + be32(h) + QByteArray("\x08\x02\x00\x00\x00", 5);
    const QByteArray idat = QByteArray::fromHex("789c63000000010001"); // tiny zlib stream
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", idat)
           + png_chunk("IEND", {});
}

} // namespace

class TestImageDecode : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString f(const char *name) const { return dir.path() + "/" + name; }

private slots:
    void reduced_preview_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<double>("dpr");
        QTest::addColumn<QSize>("pixels");
        QTest::newRow("large jpeg") << QSize(3000, 2000) << QByteArray("JPG") << 1.0 << QSize(750, 500);
        QTest::newRow("large jpeg, dense screen") << QSize(3000, 2000) << QByteArray("JPG") << 2.0 << QSize(1500, 1000);
        QTest::newRow("large png") << QSize(1200, 1000) << QByteArray("PNG") << 1.0 << QSize(600, 500);
        // Never decoded above its own size: the label enlarges it.
        QTest::newRow("small jpeg") << QSize(600, 450) << QByteArray("JPG") << 1.0 << QSize(600, 450);
        QTest::newRow("dense screen, no enlargement") << QSize(900, 600) << QByteArray("JPG") << 2.0 << QSize(900, 600);
    }
    void reduced_preview()
    {
        QFETCH(QSize, size);
        QFETCH(QByteArray, format);
        QFETCH(double, dpr);
        QFETCH(QSize, pixels);
        const QString p = f("img." + format.toLower());
        QVERIFY(kepotest::make_image(p, size.width(), size.height(), format.constData()));
        const kepo::PreviewImage img = kepo::decode_preview(p, dpr);
        QCOMPARE(img.fullSize, size);
        QCOMPARE(img.image.size(), pixels);
    }

    void exif_rotated_photo_is_upright()
    {
        QVERIFY(kepotest::make_image(f("raw.jpg"), 1600, 800, "JPG"));
        const QString p = f("turned.jpg");
        QVERIFY(kepotest::write_file(p, kepotest::with_exif_orientation(kepotest::read_file(f("raw.jpg")), 6)));
        QCOMPARE(kepo::header_size(p), QSize(800, 1600));
        const kepo::PreviewImage img = kepo::decode_preview(p, 1.0);
        QCOMPARE(img.fullSize, QSize(800, 1600));
        QCOMPARE(img.image.size(), QSize(250, 500));
        QCOMPARE(kepo::decode_full(p).size(), QSize(800, 1600));
    }

    // The program decodes JPEG with its own loop around libjpeg (so that a
    // stop is seen between rows); what it gives is what Qt's reader gives,
    // pixel for pixel, reduced or whole, turned or not.
    void jpeg_decode_equals_qt_reader_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("reduced");
        for (const char *k : {"baseline", "progressive", "grey", "turned by exif", "mirrored by exif", "icc profile"}) {
            QTest::newRow(qPrintable(QString("%1, whole").arg(k))) << QString(k) << false;
            QTest::newRow(qPrintable(QString("%1, reduced").arg(k))) << QString(k) << true;
        }
    }
    void jpeg_decode_equals_qt_reader()
    {
        QFETCH(QString, kind);
        QFETCH(bool, reduced);
        QImage src(1203, 629, kind == "grey" ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
        for (int y = 0; y < src.height(); ++y)
            for (int x = 0; x < src.width(); ++x)
                src.setPixelColor(x, y, QColor((x * 7) & 255, (y * 5) & 255, (x + y) & 255));
        if (kind == "icc profile")
            src.setColorSpace(QColorSpace::AdobeRgb);
        const QString p = f("kind.jpg");
        QImageWriter w(p, "jpeg");
        w.setQuality(85);
        w.setProgressiveScanWrite(kind == "progressive");
        QVERIFY(w.write(src));
        if (kind.endsWith("by exif"))
            QVERIFY(kepotest::write_file(
                p, kepotest::with_exif_orientation(kepotest::read_file(p), kind.startsWith("turned") ? 6 : 2)));

        const QImage got = reduced ? kepo::decode_preview(p, 1.0, 157.0).image : kepo::decode_full(p);
        QImageReader qt(p);
        qt.setAutoTransform(true);
        if (reduced) // asked of the decoder as stored, before the turn
            qt.setScaledSize(kind.startsWith("turned") ? got.size().transposed() : got.size());
        QImage expected = qt.read();
        QVERIFY(!expected.isNull());
        // Shown in the display's colours: the reader's pixels converted.
        if (kind == "icc profile")
            expected = kepo::to_display_colours(expected, kepo::read_embedded_colour(kepotest::read_file(p)));
        QCOMPARE(got.height(), reduced ? 157 : expected.height());
        QCOMPARE(got.size(), expected.size());
        QCOMPARE(got.format(), expected.format());
        QCOMPARE(got.colorSpace(), expected.colorSpace());
        QVERIFY(got == expected);
    }

    void full_decode_keeps_resolution()
    {
        QVERIFY(kepotest::make_image(f("full.jpg"), 2000, 1500, "JPG"));
        QCOMPARE(kepo::decode_full(f("full.jpg")).size(), QSize(2000, 1500));
    }

    void unreadable_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *k : {"empty", "text", "folder", "fifo", "broken link", "device", "truncated png", "missing"})
            QTest::newRow(k) << QString::fromLatin1(k);
    }
    void unreadable()
    {
        QFETCH(QString, kind);
        const QString p = f("bad.jpg");
        ::unlink(QFile::encodeName(p).constData());
        ::rmdir(QFile::encodeName(p).constData());
        if (kind == "empty")
            QVERIFY(kepotest::write_file(p, {}));
        else if (kind == "text")
            QVERIFY(kepotest::write_file(p, "not an image at all"));
        else if (kind == "folder")
            QVERIFY(QDir().mkdir(p));
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(p).constData(), 0644), 0);
        else if (kind == "broken link")
            QCOMPARE(::symlink("/nonexistent/target.jpg", QFile::encodeName(p).constData()), 0);
        else if (kind == "device") // endless data: must not even be read
            QCOMPARE(::symlink("/dev/zero", QFile::encodeName(p).constData()), 0);
        else if (kind == "truncated png") {
            QVERIFY(kepotest::make_image(f("whole.png"), 300, 200, "PNG"));
            const QByteArray whole = kepotest::read_file(f("whole.png"));
            QVERIFY(kepotest::write_file(p, whole.left(whole.size() / 2)));
        }
        const kepo::PreviewImage img = kepo::decode_preview(p, 1.0);
        QVERIFY(img.fullSize.isEmpty());
        QVERIFY(img.image.isNull());
        QVERIFY(kepo::decode_full(p).isNull());
    }

    void truncated_jpeg_shows_what_it_has()
    {
        QVERIFY(kepotest::make_image(f("whole.jpg"), 800, 600, "JPG"));
        const QByteArray whole = kepotest::read_file(f("whole.jpg"));
        QVERIFY(kepotest::write_file(f("cut.jpg"), whole.left(whole.size() / 2)));
        QCOMPARE(kepo::decode_preview(f("cut.jpg"), 1.0).fullSize, QSize(800, 600));
        QCOMPARE(kepo::decode_full(f("cut.jpg")).size(), QSize(800, 600));
    }

    // A stopped decode reads no further, whatever the file's size: the fault
    // near its end, which the decoder complains about when it gets there, is
    // never reached. A stopped JPEG prints nothing at all.
    void stopped_decode_reads_no_further_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<bool>("huge"); // above 256 MB: read as the decoder goes
        QTest::addColumn<QByteArray>("complaint");
        QTest::newRow("jpeg") << QByteArray("JPG") << false << QByteArray("premature end of data segment");
        QTest::newRow("jpeg above 256 MB") << QByteArray("JPG") << true << QByteArray("premature end of data segment");
        QTest::newRow("png above 256 MB") << QByteArray("PNG") << true << QByteArray("CRC error");
    }
    void stopped_decode_reads_no_further()
    {
        QFETCH(QByteArray, format);
        QFETCH(bool, huge);
        QFETCH(QByteArray, complaint);
        const QString p = f("faulty." + format.toLower());
        QVERIFY(kepotest::make_image(p, 640, 480, format.constData()));
        QByteArray data = kepotest::read_file(p);
        if (format == "JPG") {
            data.insert(data.size() * 3 / 4, "\xff\xd0"); // a marker inside the image data
        } else {
            QByteArray text = png_chunk("tEXt", QByteArray("Comment\0x", 9));
            text[text.size() - 1] = char(text[text.size() - 1] ^ 1); // a wrong CRC
            data.insert(data.size() - 12, text);                     // after the image data, before IEND
        }
        QVERIFY(kepotest::write_file(p, data));
        if (huge)
            QCOMPARE(::truncate(QFile::encodeName(p).constData(), 257LL * 1024 * 1024), 0); // sparse
        const QByteArray path = QFile::encodeName(p);

        // Not stopped, the decoders get there.
        const std::atomic<bool> go{false};
        QImage whole;
        const QByteArray reached = kepotest::printed_by([&] { whole = kepo::decode_full(path, &go); });
        QVERIFY2(reached.contains(complaint), reached.constData());
        QCOMPARE(whole.size(), QSize(640, 480));

        const std::atomic<bool> stop{true};
        for (bool preview : {false, true}) {
            QImage image{1, 1, QImage::Format_RGB32};
            const QByteArray out = kepotest::printed_by([&] {
                image = preview ? kepo::decode_preview(path, 1.0, 300.0, &stop).image : kepo::decode_full(path, &stop);
            });
            QVERIFY(image.isNull());
            QVERIFY2(!out.contains(complaint), out.constData());
            if (format == "JPG")
                QVERIFY2(out.isEmpty(), out.constData());
        }
    }

    // The budget for decodes in flight is told from the header before the
    // decode; it must cover what the decode then really holds: the file read
    // into memory, 64-bit pixels of a 16-bit PNG, the copy converted into the
    // display's colours, a progressive JPEG's coefficients.
    void budget_covers_what_the_decode_holds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("profile");
        QTest::addColumn<bool>("preview");
        for (const char *k :
             {"16-bit RGBA png", "16-bit grey and alpha png", "16-bit RGB png", "progressive jpeg", "grey jpeg"}) {
            for (bool profile : {false, true}) {
                // A grey JPEG's colour copies, at full size (its preview is
                // decoded straight at the shown size).
                for (bool preview : {false, true})
                    if (!(preview && QString(k) == "grey jpeg"))
                        QTest::newRow(qPrintable(
                            QString("%1%2, %3").arg(k, profile ? " with a profile" : "", preview ? "preview" : "full")))
                            << QString(k) << profile << preview;
            }
        }
    }
    void budget_covers_what_the_decode_holds()
    {
        QFETCH(QString, kind);
        QFETCH(bool, profile);
        QFETCH(bool, preview);
        if (!kepotest::counting_allocations())
            QSKIP("the allocator is the sanitizer's own");
        const int w = 1600, h = 1000;
        const QString p = f(kind.endsWith("png") ? "budget.png" : "budget.jpg");
        quint32 noise = 12345;
        const auto sample = [&noise](int x, int, int channel) {
            noise = noise * 1103515245u + 12345u;
            return channel == 3 ? 40000 + x : int(noise >> 16);
        };
        const bool grey = kind.contains("grey");
        const QByteArray icc =
            profile ? kepotest::chart_profile(grey ? kepotest::ChartSpace::Grey : kepotest::ChartSpace::AdobeRgb)
                    : QByteArray();
        if (kind.endsWith("jpeg")) {
            QImage src(w, h, QImage::Format_RGB32);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    src.setPixel(x, y, qRgb(sample(x, y, 0) & 255, (x + y) & 255, x & 255));
            if (grey)
                src = src.convertToFormat(QImage::Format_Grayscale8);
            QBuffer buffer;
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "jpeg");
            writer.setProgressiveScanWrite(!grey);
            QVERIFY(writer.write(src));
            const QByteArray jpeg = buffer.data();
            QVERIFY(kepotest::write_file(p, jpeg.left(2) + kepotest::jpeg_icc_segments(icc) + jpeg.mid(2)));
        } else {
            const int type = grey ? 4 : kind.contains("RGBA") ? 6 : 2;
            QVERIFY(kepotest::write_file(p, kepotest::png_file(w, h, type, 16, sample, icc)));
        }
        const QByteArray path = QFile::encodeName(p);
        const qint64 estimate = preview ? kepo::preview_decode_bytes(path, 1.0) : kepo::full_decode_bytes(path);
        // The same from the file's bytes, as the reading stage hands them to the decoder.
        const kepo::ImageInput bytes = kepo::ImageInput::bytes(kepotest::read_file(p));
        QCOMPARE(preview ? kepo::preview_decode_bytes(bytes, 1.0) : kepo::full_decode_bytes(bytes), estimate);
        QImage image;
        const qint64 peak = kepotest::peak_allocation_during(
            [&] { image = preview ? kepo::decode_preview(path, 1.0).image : kepo::decode_full(path); });
        QVERIFY(!image.isNull());
        const QString figures = QString("estimate %1, peak %2 bytes").arg(estimate).arg(peak);
        QVERIFY2(estimate >= peak, qPrintable(figures));
        // Not so far above that the budget would turn decodes away for nothing.
        QVERIFY2(estimate <= peak * 3 / 2 + 2 * 1024 * 1024, qPrintable(figures));
    }

    void png_named_jpg_is_read()
    {
        QVERIFY(kepotest::make_image(f("really_png.jpg"), 320, 200, "PNG"));
        QCOMPARE(kepo::decode_preview(f("really_png.jpg"), 1.0).fullSize, QSize(320, 200));
    }

    void decompression_bomb_is_not_allocated()
    {
        const QString p = f("bomb.png");
        QVERIFY(kepotest::write_file(p, png_claiming(60000, 60000)));
        // Reading it would map 14.4 GB; refused from the header alone, which
        // is not believed either: the file is far too small for it.
        QVERIFY(kepo::header_size(p).isEmpty());
        QVERIFY(kepo::decode_preview(p, 1.0).image.isNull());
        QVERIFY(kepo::decode_full(p).isNull());
    }

    void huge_jpeg_preview_is_decoded_reduced()
    {
        QVERIFY(kepotest::make_image(f("small.jpg"), 240, 160, "JPG", 90));
        const QString p = f("huge.jpg");
        // 600 megapixels claimed: above the budget at full size, within it at
        // 1/8. The trailing bytes make the file large enough to be believed.
        QVERIFY(kepotest::write_file(p, kepotest::jpeg_claiming(kepotest::read_file(f("small.jpg")), 30000, 20000)
                                            + QByteArray(30000 / 8 * 20000 / 8 / 8, '\0')));
        QCOMPARE(kepo::header_size(p), QSize(30000, 20000));
        const kepo::PreviewImage img = kepo::decode_preview(p, 1.0);
        QCOMPARE(img.fullSize, QSize(30000, 20000));
        QCOMPARE(img.image.size(), QSize(750, 500));
        QVERIFY(kepo::decode_full(p).isNull());
    }

    // A progressive JPEG keeps the coefficients of the whole image however
    // small it is decoded: 600 megapixels hold 1.8 GB of them, so its
    // preview is refused where a baseline one is decoded reduced.
    void huge_progressive_jpeg_preview_is_refused()
    {
        const QString small = f("small_progressive.jpg");
        {
            QImageWriter w(small, "jpg");
            w.setProgressiveScanWrite(true);
            QImage img(240, 160, QImage::Format_RGB32);
            img.fill(Qt::darkCyan);
            QVERIFY(w.write(img));
        }
        QByteArray data = kepotest::read_file(small);
        const int sof = data.indexOf(QByteArray("\xff\xc2", 2));
        QVERIFY(sof > 0);
        const QByteArray claim = QByteArray::fromHex("4e207530"); // 20000 high, 30000 wide
        data.replace(sof + 5, 4, claim);
        const QString p = f("huge_progressive.jpg");
        QVERIFY(kepotest::write_file(p, data + QByteArray(30000 / 8 * 20000 / 8 / 8, '\0')));
        QCOMPARE(kepo::header_size(p), QSize(30000, 20000));
        QVERIFY(kepo::decode_preview(p, 1.0).image.isNull());
        QVERIFY(kepo::decode_full(p).isNull());

        // 24 megapixels hold 72 MB of them: decoded as usual.
        data = kepotest::read_file(small);
        data.replace(sof + 5, 4, QByteArray::fromHex("0fa01770")); // 4000 high, 6000 wide
        QVERIFY(kepotest::write_file(p, data + QByteArray(6000 / 8 * 4000 / 8 / 8, '\0')));
        QCOMPARE(kepo::decode_preview(p, 1.0).image.size(), QSize(750, 500));
    }

    // The smallest real files: a plain white photo of 24 megapixels as the
    // program's own Qt writes it. Each must pass the bounds on file size and
    // decode; the PNGs come within twice their bound.
    void plain_white_24mp_is_read_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<bool>("grey");
        QTest::addColumn<bool>("progressive");
        QTest::newRow("jpeg") << QByteArray("jpg") << false << false;
        QTest::newRow("grey jpeg, optimized, progressive") << QByteArray("jpg") << true << true;
        QTest::newRow("png") << QByteArray("png") << false << false;
        QTest::newRow("grey png") << QByteArray("png") << true << false;
    }
    void plain_white_24mp_is_read()
    {
        QFETCH(QByteArray, format);
        QFETCH(bool, grey);
        QFETCH(bool, progressive);
        const QString p = f("white." + format);
        {
            QImage white(6000, 4000, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
            white.fill(Qt::white);
            QImageWriter w(p, format);
            w.setOptimizedWrite(progressive);
            w.setProgressiveScanWrite(progressive);
            QVERIFY2(w.write(white), qPrintable(w.errorString()));
        }
        const qint64 size = QFileInfo(p).size();
        const qint64 bound = format == "jpg" ? 6000LL * 4000 / 512 : 4000LL * (1 + 6000 * (grey ? 1 : 3)) / 1032;
        QVERIFY2(size >= bound, qPrintable(QString("%1 bytes, bound %2").arg(size).arg(bound)));
        if (format == "png")
            QVERIFY2(size < bound * 2, qPrintable(QString("%1 bytes, bound %2").arg(size).arg(bound)));
        QCOMPARE(kepo::header_size(p), QSize(6000, 4000));
        const kepo::PreviewImage img = kepo::decode_preview(p, 1.0);
        QCOMPARE(img.fullSize, QSize(6000, 4000));
        QCOMPARE(img.image.size(), QSize(750, 500));
        QCOMPARE(img.image.pixelColor(375, 250), QColor(Qt::white));
    }

    // A file that cannot hold the pixels its header claims is unreadable
    // everywhere, and nothing is allocated for it; one byte more and the
    // same header is believed.
    void lying_header_is_unreadable_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QSize>("claimed");
        QTest::addColumn<qint64>("bound"); // smallest file that can hold the image
        QVERIFY(kepotest::make_image(f("seed.jpg"), 64, 48, "JPG", 90));
        const QByteArray jpeg = kepotest::read_file(f("seed.jpg"));
        // One bit per 8 x 8 block: 8125 x 8125 blocks.
        QTest::newRow("jpeg 65000 x 65000")
            << kepotest::jpeg_claiming(jpeg, 65000, 65000) << QSize(65000, 65000) << qint64(8251954);
        QTest::newRow("jpeg 6000 x 4000")
            << kepotest::jpeg_claiming(jpeg, 6000, 4000) << QSize(6000, 4000) << qint64(46875);
        // Stored 65000 x 16000, shown turned.
        QTest::newRow("jpeg turned by exif")
            << kepotest::with_exif_orientation(kepotest::jpeg_claiming(jpeg, 65000, 16000), 6) << QSize(16000, 65000)
            << qint64(2031250);
        // Rows of 1 + 3 x width bytes, deflated at most 1032 : 1.
        QTest::newRow("png 65000 x 65000") << png_claiming(65000, 65000) << QSize(65000, 65000) << qint64(12282040);
        QTest::newRow("png 6000 x 4000") << png_claiming(6000, 4000) << QSize(6000, 4000) << qint64(69772);
    }
    void lying_header_is_unreadable()
    {
        QFETCH(QByteArray, data);
        QFETCH(QSize, claimed);
        QFETCH(qint64, bound);
        const QString p = f("liar.jpg");
        for (const qint64 size : {qint64(data.size()), bound - 1}) {
            QVERIFY(kepotest::write_file(p, data + QByteArray(int(size - data.size()), '\0')));
            QVERIFY(kepo::header_size(p).isEmpty());
            const kepo::PreviewImage img = kepo::decode_preview(p, 1.0);
            QVERIFY(img.fullSize.isEmpty());
            QVERIFY(img.image.isNull());
            QVERIFY(kepo::decode_full(p).isNull());
        }
        QVERIFY(kepotest::write_file(p, data + QByteArray(int(bound - data.size()), '\0')));
        QCOMPARE(kepo::header_size(p), claimed);
    }

    // The head's markers are walked as libjpeg reads them, from memory as
    // through a descriptor: a stuffed zero is passed over, an SOI before the
    // scan ends the walk, a frame header is read only within its own segment,
    // a head longer than the first piece read is followed to its scan.
    void head_walk_follows_libjpeg_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<qint64>("headLength");
        QTest::addColumn<int>("components"); // 0: no frame header found
        QVERIFY(kepotest::make_image(f("seed.jpg"), 64, 48, "JPG", 90));
        const QByteArray jpeg = kepotest::read_file(f("seed.jpg"));
        const qint64 scan = jpeg.indexOf(QByteArray("\xff\xda", 2));
        const int frame = jpeg.indexOf(QByteArray("\xff\xc0", 2));
        QVERIFY(scan > 0 && frame > 0 && frame < scan);
        QTest::newRow("plain") << jpeg << scan << 3;
        QTest::newRow("a stuffed zero after SOI")
            << jpeg.left(2) + QByteArray("\xff\x00", 2) + jpeg.mid(2) << scan + 2 << 3;
        QTest::newRow("an SOI before the frame header")
            << jpeg.left(2) + QByteArray("\xff\xd8", 2) + jpeg.mid(2) << qint64(2) << 0;
        // Three components claimed, the bytes of one within the segment.
        QByteArray shortFrame = jpeg;
        shortFrame[frame + 2] = 0;
        shortFrame[frame + 3] = char(2 + 6 + 3);
        QTest::newRow("a frame header shorter than its components") << shortFrame << scan << 0;
        const QByteArray app = QByteArray("\xff\xe9\xff\xff", 4) + QByteArray(0xffff - 2, 'k');
        QTest::newRow("a head longer than the first piece")
            << jpeg.left(2) + app + app + jpeg.mid(2) << scan + 2 * app.size() << 3;
    }
    void head_walk_follows_libjpeg()
    {
        QFETCH(QByteArray, data);
        QFETCH(qint64, headLength);
        QFETCH(int, components);
        const QString p = f("walked.jpg");
        QVERIFY(kepotest::write_file(p, data));
        const int fd = ::open(QFile::encodeName(p).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        for (const kepo::ByteSource &in :
             {kepo::ByteSource::memory(&data), kepo::ByteSource::descriptor(fd, data.size())}) {
            QCOMPARE(kepo::jpeg_head_length(in), headLength);
            const kepo::JpegFrame frame = kepo::read_jpeg_frame(in);
            QCOMPARE(frame.found, components > 0);
            QCOMPARE(frame.components, components);
        }
        ::close(fd);
    }

    // Arithmetic coding can go below a bit per block: such a JPEG keeps only
    // the pixel budget. The frame marker alone tells the two apart.
    void arithmetic_jpeg_keeps_only_the_budget()
    {
        QVERIFY(kepotest::make_image(f("seed.jpg"), 64, 48, "JPG", 90));
        QByteArray data = kepotest::jpeg_claiming(kepotest::read_file(f("seed.jpg")), 30000, 20000);
        const QString p = f("arith.jpg");
        QVERIFY(kepotest::write_file(p, data));
        QVERIFY(kepo::header_size(p).isEmpty());
        data[data.indexOf(QByteArray("\xff\xc0", 2)) + 1] = char(0xc9);
        QVERIFY(kepotest::write_file(p, data));
        QCOMPARE(kepo::header_size(p), QSize(30000, 20000));
        QVERIFY(kepo::decode_full(p).isNull()); // above the budget
    }

    // A chunk that claims more than the file holds: libpng allocates the
    // claimed length before it reads, so the file is refused first. (Only
    // the sanitized run, which limits single allocations, sees the cost.)
    void png_chunk_longer_than_the_file_is_unreadable_data()
    {
        QTest::addColumn<bool>("beforeData");
        QTest::newRow("before the image data") << true;
        QTest::newRow("after the image data") << false;
    }
    void png_chunk_longer_than_the_file_is_unreadable()
    {
        QFETCH(bool, beforeData);
        QVERIFY(kepotest::make_image(f("whole.png"), 40, 30, "PNG"));
        const QByteArray whole = kepotest::read_file(f("whole.png"));
        QCOMPARE(kepo::decode_full(f("whole.png")).size(), QSize(40, 30));
        // A text chunk claiming a gigabyte, with a few bytes of text behind it.
        const QByteArray liar = be32(0x40000000) + "tEXtComment\0short";
        const int at = beforeData ? 33 : whole.indexOf("IEND") - 4; // after IHDR, or before IEND
        const QString p = f("liar.png");
        QVERIFY(kepotest::write_file(p, whole.left(at) + liar));
        if (beforeData)
            QVERIFY(kepo::header_size(p).isEmpty());
        QVERIFY(kepo::decode_preview(p, 1.0).image.isNull());
        QVERIFY(kepo::decode_full(p).isNull());
    }

    // Inputs the fuzzers found, kept as they were found: each must read as
    // unreadable without a fault (the sanitized run also limits allocations).
    void fuzz_findings_data()
    {
        QTest::addColumn<QString>("path");
        const QString folder = QFINDTESTDATA("../fuzz-regressions");
        QVERIFY(!folder.isEmpty());
        const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
        QVERIFY(!files.isEmpty());
        for (const QString &name : files)
            QTest::newRow(qPrintable(name)) << folder + "/" + name;
    }
    void fuzz_findings()
    {
        QFETCH(QString, path);
        for (const double dpr : {1.0, 2.0}) {
            const kepo::PreviewImage img = kepo::decode_preview(path, dpr);
            QVERIFY(img.image.isNull());
            QVERIFY(img.fullSize.isEmpty());
        }
        QVERIFY(kepo::decode_full(path).isNull());
    }
};

KEPO_TEST_MAIN(TestImageDecode)
#include "test_imagedecode.moc"
