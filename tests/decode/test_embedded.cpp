// Previews from the images cameras embed in their JPEGs (MPF large
// thumbnails, the EXIF thumbnail): the head parser, the choice, and the
// preview decode that reads only the head and the chosen image's bytes. The
// primaries are bluish noise, the embedded images flat colours, so a preview
// shows where it came from; a seam in the read layer counts the bytes read.
#include "codecs/JpegHead.h"
#include "colour/ColourTransform.h"
#include "colour/EmbeddedColour.h"
#include "decode/EmbeddedPreview.h"
#include "decode/ImageDecode.h"
#include "support/ColourCharts.h"
#include "support/JpegFiles.h"
#include "support/KepoTest.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QtEndian>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using kepo::EmbeddedJpeg;
using kepotest::MpImage;

namespace {

std::atomic<qint64> g_read{0};
void count_read(qint64, qint64 got)
{
    if (got > 0)
        g_read += got;
}

QByteArray encode(const QImage &image, int quality = 90, bool progressive = false)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter w(&buffer, "jpeg");
    w.setQuality(quality);
    w.setProgressiveScanWrite(progressive);
    w.write(image);
    return out;
}

// Bluish noise: a primary no embedded image here looks like.
QByteArray primary_jpeg(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    QRandomGenerator rng(uint(w * 31 + h));
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgb(20 + int(rng.bounded(30)), 40 + int(rng.bounded(30)), 190 + int(rng.bounded(40)));
    }
    return encode(img);
}

const QRgb kGreen = qRgb(40, 200, 60), kRed = qRgb(210, 40, 40), kDark = qRgb(10, 10, 10);

// A flat image of `colour`; with `marked`, its top left quarter dark.
QByteArray flat_jpeg(int w, int h, QRgb colour = kGreen, bool marked = false, bool progressive = false)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    if (marked) {
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x)
                img.setPixel(x, y, kDark);
    }
    return encode(img, 90, progressive);
}

// A thumbnail as older cameras make it: 160 x 120 whatever the photo's
// proportions, the picture between black bars.
QByteArray letterboxed_thumbnail(QRgb colour)
{
    QImage img(160, 120, QImage::Format_RGB32);
    img.fill(Qt::black);
    for (int y = 7; y < 113; ++y)
        for (int x = 0; x < 160; ++x)
            img.setPixel(x, y, colour);
    return encode(img);
}

bool near(QRgb a, QRgb b, int d = 24)
{
    return std::abs(qRed(a) - qRed(b)) <= d && std::abs(qGreen(a) - qGreen(b)) <= d
           && std::abs(qBlue(a) - qBlue(b)) <= d;
}
bool bluish(QRgb c) { return qBlue(c) > 150 && qGreen(c) < 100; }

// The byte offset of MP entry `index` in a file camera_jpeg made.
int mp_entry(const QByteArray &file, int index)
{
    const int tiff = file.indexOf(QByteArray("MPF\0", 4)) + 4;
    const auto *p = reinterpret_cast<const uchar *>(file.constData());
    const int ifd = tiff + int(qFromBigEndian<quint32>(p + tiff + 4));
    const int count = qFromBigEndian<quint16>(p + ifd);
    for (int i = 0; i < count; ++i) {
        const int e = ifd + 2 + i * 12;
        if (qFromBigEndian<quint16>(p + e) == 0xB002)
            return tiff + int(qFromBigEndian<quint32>(p + e + 8)) + index * 16;
    }
    return -1;
}
int mp_tiff(const QByteArray &file) { return file.indexOf(QByteArray("MPF\0", 4)) + 4; }
void put32(QByteArray *file, int at, quint32 v) { qToBigEndian<quint32>(v, file->data() + at); }
quint32 get32(const QByteArray &file, int at)
{
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(file.constData()) + at);
}

// `jpeg` without its ICC profile segments.
QByteArray without_profile(const QByteArray &jpeg)
{
    QByteArray out = jpeg.left(2);
    int at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF && uchar(jpeg[at + 1]) != 0xDA) {
        const int length = (uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]);
        const QByteArray seg = jpeg.mid(at, 2 + length);
        if (!(uchar(jpeg[at + 1]) == 0xE2 && seg.mid(4, 12) == QByteArray("ICC_PROFILE\0", 12)))
            out += seg;
        at += 2 + length;
    }
    return out + jpeg.mid(at);
}

} // namespace

class TestEmbedded : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QByteArray primary; // 2400 x 1600
    QString f(const char *name) const { return dir.path() + "/" + name; }

    // The preview of `file` at `dpr`, with the bytes read through the seam.
    kepo::PreviewImage preview_of(const QByteArray &file, qreal dpr, qint64 *read, QByteArray *printed = nullptr)
    {
        const QString p = f("photo.jpg");
        if (!kepotest::write_file(p, file))
            return {};
        g_read = 0;
        kepo::PreviewImage out;
        const QByteArray said = kepotest::printed_by(
            [&] { out = kepo::decode_preview(kepo::ImageInput(p).with_read_observer(count_read), dpr); });
        if (printed)
            *printed = said;
        *read = g_read;
        return out;
    }

private slots:
    void initTestCase()
    {
        primary = primary_jpeg(2400, 1600);
        QVERIFY(primary.size() > 1000000);
    }

    // What a camera writes, read back: orientation, the primary's size, the
    // thumbnail and the MPF images at their bytes, with their types.
    void head_lists_the_embedded_images()
    {
        const QByteArray thumb = flat_jpeg(150, 100, kRed), large = flat_jpeg(1920, 1280), gain = flat_jpeg(1200, 800);
        const QByteArray file =
            kepotest::camera_jpeg(primary, 6, thumb, {{large, kepo::kMpLargeThumbnailFullHd}, {gain, 0x000000}});
        const kepo::JpegHead head = kepo::parse_jpeg_head(file, file.size());
        QVERIFY(head.complete);
        QCOMPARE(head.size, QSize(2400, 1600));
        QVERIFY(head.baseline);
        QCOMPARE(head.orientation, 6);
        QCOMPARE(int(head.embedded.size()), 3);
        const EmbeddedJpeg &t = head.embedded[0];
        QVERIFY(t.exifThumbnail);
        QCOMPARE(file.mid(int(t.offset), int(t.length)), thumb);
        QCOMPARE(t.size, QSize(150, 100));
        QCOMPARE(head.embedded[1].mpType, kepo::kMpLargeThumbnailFullHd);
        QCOMPARE(file.mid(int(head.embedded[1].offset), int(head.embedded[1].length)), large);
        QVERIFY(head.embedded[1].size.isEmpty()); // its frame header lies beyond the head
        QCOMPARE(head.embedded[2].mpType, 0u);
        QCOMPARE(file.mid(int(head.embedded[2].offset), int(head.embedded[2].length)), gain);
        // The whole primary, as its MP entry says, ends where the first extra begins.
        QCOMPARE(qint64(get32(file, mp_entry(file, 0) + 4)), head.embedded[1].offset);

        // A head cut short asks for what it lacks; given that, it is complete.
        const QByteArray cut = file.left(int(head.length / 2));
        const kepo::JpegHead part = kepo::parse_jpeg_head(cut, file.size());
        QVERIFY(!part.complete);
        QVERIFY(part.wanted > cut.size());
        QVERIFY(kepo::parse_jpeg_head(file.left(int(part.wanted)), file.size()).jpeg);
        qint64 have = part.wanted;
        for (int i = 0; i < 10 && !kepo::parse_jpeg_head(file.left(int(have)), file.size()).complete; ++i)
            have = kepo::parse_jpeg_head(file.left(int(have)), file.size()).wanted;
        QCOMPARE(kepo::parse_jpeg_head(file.left(int(have)), file.size()).length, head.length);

        // Images claimed beyond the file are not listed.
        QCOMPARE(int(kepo::parse_jpeg_head(file, file.size() - 10).embedded.size()), 2);
    }

    // The preview comes from the embedded image where one serves, reading
    // the head and that image only; else from the whole file.
    void preview_source_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<qreal>("dpr");
        QTest::addColumn<QRgb>("shown"); // the embedded image's colour; 0: the primary's
        const QByteArray large = flat_jpeg(1920, 1280);
        const auto camera = [this](const std::vector<MpImage> &extra, const QByteArray &thumb = {}) {
            return kepotest::camera_jpeg(primary, 0, thumb, extra);
        };
        QTest::newRow("full-HD class preview") << camera({{large}}) << 1.0 << kGreen;
        QTest::newRow("full-HD class preview, pixel ratio 1.25") << camera({{large}}) << 1.25 << kGreen;
        QTest::newRow("VGA class, just high enough")
            << camera({{flat_jpeg(750, 500), kepo::kMpLargeThumbnailVga}}) << 1.0 << kGreen;
        QTest::newRow("the smallest that serves")
            << camera({{flat_jpeg(640, 427, kRed), kepo::kMpLargeThumbnailVga}, {large}}) << 1.0 << kGreen;
        QTest::newRow("too small for the shown height")
            << camera({{flat_jpeg(720, 480), kepo::kMpLargeThumbnailVga}}) << 1.0 << QRgb(0);
        QTest::newRow("high enough at pixel ratio 1") << camera({{flat_jpeg(960, 640)}}) << 1.0 << kGreen;
        QTest::newRow("too small for pixel ratio 2") << camera({{flat_jpeg(960, 640)}}) << 2.0 << QRgb(0);
        QTest::newRow("too small for pixel ratio 1.5") << camera({{flat_jpeg(960, 640)}}) << 1.5 << QRgb(0);
        QTest::newRow("high enough at pixel ratio 1.5") << camera({{flat_jpeg(1152, 768)}}) << 1.5 << kGreen;
        QTest::newRow("Ultra HDR gain map (type 0), no preview") << camera({{large, 0x000000}}) << 1.0 << QRgb(0);
        QTest::newRow("disparity image") << camera({{large, 0x020002}}) << 1.0 << QRgb(0);
        QTest::newRow("panorama frame") << camera({{large, 0x020001}}) << 1.0 << QRgb(0);
        QTest::newRow("other proportions") << camera({{flat_jpeg(1920, 1080)}}) << 1.0 << QRgb(0);
        QTest::newRow("progressive preview")
            << camera({{flat_jpeg(1920, 1280, kGreen, false, true)}}) << 1.0 << QRgb(0);
        QTest::newRow("EXIF thumbnail high enough") << camera({}, flat_jpeg(750, 500)) << 1.0 << kGreen;
        QTest::newRow("EXIF thumbnail 160 x 120") << camera({}, letterboxed_thumbnail(kGreen)) << 1.0 << QRgb(0);

        QByteArray lie = camera({{large}});
        put32(&lie, mp_entry(lie, 1) + 8, quint32(lie.size() * 2));
        QTest::newRow("offset beyond the file") << lie << 1.0 << QRgb(0);
        lie = camera({{large}});
        put32(&lie, mp_entry(lie, 1) + 8, quint32(lie.size() / 2 - mp_tiff(lie)));
        QTest::newRow("offset into the primary's scan") << lie << 1.0 << QRgb(0);
        lie = camera({{large}});
        put32(&lie, mp_entry(lie, 1) + 4, quint32(large.size() - 100));
        QTest::newRow("size cut short") << lie << 1.0 << QRgb(0);
        lie = camera({{large}});
        put32(&lie, mp_entry(lie, 1) + 4, quint32(large.size() + 100));
        QTest::newRow("size past the end of the file") << lie << 1.0 << QRgb(0);
        lie = camera({{large}, {flat_jpeg(960, 640, kRed), 0x000000}});
        put32(&lie, mp_entry(lie, 1) + 4, quint32(large.size() + 300));
        QTest::newRow("size running into the next image") << lie << 1.0 << QRgb(0);
        QByteArray damaged = large;
        damaged.insert(damaged.size() * 3 / 4, "\xff\xd0"); // a marker inside the image data
        QTest::newRow("undecodable preview") << camera({{damaged}}) << 1.0 << QRgb(0);
        QByteArray notJpeg = large;
        notJpeg[0] = 'X';
        QTest::newRow("not a JPEG") << camera({{notJpeg}}) << 1.0 << QRgb(0);
    }
    void preview_source()
    {
        QFETCH(QByteArray, file);
        QFETCH(qreal, dpr);
        QFETCH(QRgb, shown);
        qint64 read = 0;
        QByteArray printed;
        const kepo::PreviewImage p = preview_of(file, dpr, &read, &printed);
        QCOMPARE(p.fullSize, QSize(2400, 1600));
        // The size the shown preview has anyway.
        QCOMPARE(p.image.size(), QSize(qRound(750 * dpr), qRound(500 * dpr)));
        const QRgb centre = p.image.pixel(p.image.width() / 2, p.image.height() / 2);
        // The same from the file's bytes in memory, as the reading stage hands them to the decoder.
        const kepo::PreviewImage fromBytes =
            kepo::decode_preview(kepo::ImageInput::bytes(file), dpr, kepo::kPreviewHeight, nullptr);
        QCOMPARE(fromBytes.image.size(), p.image.size());
        const QRgb centreFromBytes = fromBytes.image.pixel(p.image.width() / 2, p.image.height() / 2);
        QVERIFY2(near(centreFromBytes, centre), qPrintable(QString::number(centreFromBytes, 16)));
        const kepo::JpegHead head = kepo::parse_jpeg_head(file, file.size());
        if (shown) {
            QVERIFY2(near(centre, shown), qPrintable(QString::number(centre, 16)));
            // The head (read 64 KB at a time) and the embedded images' bytes, nothing of the primary's scan.
            qint64 embedded = 0;
            for (const EmbeddedJpeg &e : head.embedded)
                embedded += e.exifThumbnail ? 0 : e.length;
            QVERIFY2(read <= std::max<qint64>(64 * 1024, head.length) + embedded,
                     qPrintable(QString("%1 bytes read").arg(read)));
        } else {
            QVERIFY2(bluish(centre), qPrintable(QString::number(centre, 16)));
            QVERIFY(read >= file.size() - head.length); // the seam sees the whole file read
        }
        // A preview that lies is passed over silently.
        QVERIFY2(printed.isEmpty(), printed.constData());

        // The reading stage's way: the head read, then only the parts the
        // embedded image needs, decoded from those alone.
        QByteArray parts(file.size(), '\0');
        const qint64 have = std::min<qint64>(file.size(), 256 * 1024);
        std::memcpy(parts.data(), file.constData(), size_t(have));
        qint64 filled = 0;
        const auto fill = [&](qint64 offset, qint64 length) {
            if (offset + length <= have)
                return true;
            std::memcpy(parts.data() + offset, file.constData() + offset, size_t(length));
            filled += length;
            return true;
        };
        const bool fromParts = kepo::read_preview_parts(&parts, have, fill, dpr, kepo::kPreviewHeight, nullptr);
        const kepo::PreviewImage partial =
            fromParts ? kepo::decode_preview(kepo::ImageInput::parts(parts), dpr, kepo::kPreviewHeight, nullptr)
                      : kepo::PreviewImage();
        if (shown) {
            QVERIFY(fromParts);
            QCOMPARE(partial.image.size(), p.image.size());
            QVERIFY(near(partial.image.pixel(p.image.width() / 2, p.image.height() / 2), centre));
            QVERIFY2(filled < file.size() - head.length, qPrintable(QString("%1 bytes filled").arg(filled)));
        } else {
            // Not chosen at all, or chosen and then undecodable: the whole file it is.
            QVERIFY(partial.image.isNull());
        }
    }

    // The primary's orientation turns the embedded image, whatever the
    // embedded image's own EXIF says.
    void primary_orientation_turns_the_preview()
    {
        const QByteArray own = kepotest::camera_jpeg(flat_jpeg(1920, 1280, kGreen, true), 1, {}, {});
        const QByteArray file = kepotest::camera_jpeg(primary, 6, {}, {{own}});
        qint64 read = 0;
        const kepo::PreviewImage p = preview_of(file, 1.0, &read);
        QCOMPARE(p.fullSize, QSize(1600, 2400));
        QCOMPARE(p.image.size(), QSize(333, 500));
        // A quarter turn clockwise: the stored top left comes to the top right.
        const int w = p.image.width(), h = p.image.height();
        QVERIFY(near(p.image.pixel(w * 3 / 4, h / 4), kDark));
        QVERIFY(near(p.image.pixel(w / 4, h / 4), kGreen));
        QVERIFY(near(p.image.pixel(w * 3 / 4, h * 3 / 4), kGreen));
        QVERIFY(read < file.size() / 2);
    }

    // The embedded image's own profile where it has one, else the primary's.
    void profile_data()
    {
        QTest::addColumn<int>("embedded");
        QTest::addColumn<bool>("ownProfile");
        QTest::addColumn<int>("expected");
        QTest::newRow("its own profile") << int(kepotest::ChartSpace::ProPhoto) << true
                                         << int(kepotest::ChartSpace::ProPhoto);
        QTest::newRow("none: the primary's")
            << int(kepotest::ChartSpace::AdobeRgb) << false << int(kepotest::ChartSpace::AdobeRgb);
    }
    void profile()
    {
        QFETCH(int, embedded);
        QFETCH(bool, ownProfile);
        QFETCH(int, expected);
        const QByteArray adobe = kepotest::chart_profile(kepotest::ChartSpace::AdobeRgb);
        const QByteArray chart = kepotest::chart_file(kepotest::ChartSpace(embedded), "jpg");
        if (adobe.isEmpty() || chart.isEmpty())
            QSKIP("the charts' profiles are not installed");
        kepo::set_display_profile({});
        // The primary: flat grey, same size, in Adobe RGB.
        QByteArray grey = flat_jpeg(kepotest::kChartWidth, kepotest::kChartHeight, qRgb(128, 128, 128));
        grey = grey.left(2) + kepotest::jpeg_icc_segments(adobe) + grey.mid(2);
        const QByteArray file = kepotest::camera_jpeg(grey, 0, {}, {{ownProfile ? chart : without_profile(chart)}});
        qint64 read = 0;
        const kepo::PreviewImage p = preview_of(file, 1.0, &read);
        QCOMPARE(p.image.size(), QSize(750, 500));
        const auto want = kepotest::expected_patches(kepotest::ChartSpace(expected), {});
        int where = -1;
        const double worst = kepotest::worst_delta_e(p.image, want, {}, &where);
        QVERIFY2(worst <= 1.0, qPrintable(QString("patch %1: dE00 %2").arg(where).arg(worst)));
    }

    // Above 256 MB the file is not read into memory; the preview still comes
    // from its own bytes alone.
    void preview_of_a_huge_file()
    {
        QByteArray file = kepotest::camera_jpeg(primary, 0, {}, {{flat_jpeg(1920, 1280)}});
        const int entry = mp_entry(file, 1);
        const qint64 length = get32(file, entry + 4);
        const QByteArray tail = file.right(int(length));
        file.chop(int(length));
        const qint64 at = 300LL * 1024 * 1024;
        put32(&file, entry + 8, quint32(at - mp_tiff(file)));
        const QString p = f("huge.jpg");
        QVERIFY(kepotest::write_file(p, file));
        const int fd = ::open(QFile::encodeName(p).constData(), O_WRONLY);
        QVERIFY(fd >= 0);
        QCOMPARE(::pwrite(fd, tail.constData(), size_t(tail.size()), at), ssize_t(tail.size())); // a hole before it
        ::close(fd);
        g_read = 0;
        const kepo::PreviewImage img = kepo::decode_preview(kepo::ImageInput(p).with_read_observer(count_read), 1.0);
        QCOMPARE(img.image.size(), QSize(750, 500));
        QVERIFY(near(img.image.pixel(375, 250), kGreen));
        QVERIFY2(g_read <= 64 * 1024 + length, qPrintable(QString::number(g_read)));
    }

    // A stopped preview reads nothing more, embedded image or not.
    void stop_is_seen()
    {
        const QString p = f("stopped.jpg");
        QVERIFY(kepotest::write_file(p, kepotest::camera_jpeg(primary, 0, {}, {{flat_jpeg(1920, 1280)}})));
        const std::atomic<bool> stop{true};
        g_read = 0;
        QVERIFY(
            kepo::decode_preview(kepo::ImageInput(p).with_read_observer(count_read), 1.0, kepo::kPreviewHeight, &stop)
                .image.isNull());
        QCOMPARE(qint64(g_read), qint64(0));
    }

    // The zoom viewer's full image is the primary, whatever the file embeds.
    void full_image_is_the_primary()
    {
        const QString p = f("full.jpg");
        QVERIFY(
            kepotest::write_file(p, kepotest::camera_jpeg(primary, 0, flat_jpeg(750, 500), {{flat_jpeg(1920, 1280)}})));
        const QImage full = kepo::decode_full(p);
        QCOMPARE(full.size(), QSize(2400, 1600));
        QVERIFY(bluish(full.pixel(1200, 800)));
    }

    // A plan made beforehand, as the reading stage makes it, spares the
    // decode the file's head: only the embedded image is read, and the
    // preview and its cost are those of a decode that makes its own.
    void plan_spares_the_head()
    {
        const QByteArray file = kepotest::camera_jpeg(primary, 6, {}, {{flat_jpeg(1920, 1280)}});
        const QString p = f("planned.jpg");
        QVERIFY(kepotest::write_file(p, file));
        const kepo::PreviewImage plain = kepo::decode_preview(p, 1.0);
        QCOMPARE(plain.image.size(), QSize(333, 500));
        const kepo::DecodePlan plan = kepo::plan_decode(p);
        QVERIFY(plan.ok());
        const kepo::JpegHead head = kepo::parse_jpeg_head(file, file.size());
        QCOMPARE(int(head.embedded.size()), 1);
        g_read = 0;
        const kepo::PreviewImage planned =
            kepo::decode_preview(kepo::ImageInput(p).with_plan(plan).with_read_observer(count_read), 1.0);
        QCOMPARE(planned.fullSize, plain.fullSize);
        QCOMPARE(planned.image, plain.image);
        QVERIFY2(g_read <= head.embedded[0].length, qPrintable(QString::number(g_read)));
        QCOMPARE(kepo::preview_decode_bytes(kepo::ImageInput(p).with_plan(plan), 1.0),
                 kepo::preview_decode_bytes(p, 1.0));

        // The reading stage's way: the plan made from the head as the parts come in.
        QByteArray parts(file.size(), '\0');
        const qint64 have = 256 * 1024;
        QVERIFY(file.size() > have);
        std::memcpy(parts.data(), file.constData(), size_t(have));
        const auto fill = [&](qint64 offset, qint64 length) {
            std::memcpy(parts.data() + offset, file.constData() + offset, size_t(length));
            return true;
        };
        kepo::DecodePlan partsPlan;
        QVERIFY(kepo::read_preview_parts(&parts, have, fill, 1.0, kepo::kPreviewHeight, nullptr, &partsPlan));
        QVERIFY(partsPlan.ok());
        const kepo::ImageInput fromParts = kepo::ImageInput::parts(parts);
        QCOMPARE(kepo::decode_preview(kepo::ImageInput(fromParts).with_plan(partsPlan), 1.0).image, plain.image);
        QCOMPARE(kepo::preview_decode_bytes(kepo::ImageInput(fromParts).with_plan(partsPlan), 1.0),
                 kepo::preview_decode_bytes(fromParts, 1.0));
    }

    // The placeholder thumbnail: the smallest embedded image that is the same picture,
    // upright, from the head alone when it lies there.
    void stand_in()
    {
        const QByteArray camera =
            kepotest::camera_jpeg(primary, 6, flat_jpeg(150, 100, kRed, true), {{flat_jpeg(1920, 1280)}});
        const QImage fromHead = kepo::stand_in_from_head(camera.left(64 * 1024), camera.size());
        QCOMPARE(fromHead.size(), QSize(100, 150));
        QVERIFY(near(fromHead.pixel(75, 37), kDark)); // turned as the primary says
        QVERIFY(near(fromHead.pixel(25, 37), kRed));
        const QString p = f("stand_in.jpg");
        QVERIFY(kepotest::write_file(p, camera));
        g_read = 0;
        QCOMPARE(kepo::embedded_stand_in(QFile::encodeName(p), nullptr, count_read).size(), QSize(100, 150));
        QVERIFY(g_read <= 64 * 1024);

        // A thumbnail between black bars is no placeholder thumbnail: the smallest preview is.
        const QByteArray bars = kepotest::camera_jpeg(primary, 6, letterboxed_thumbnail(kRed),
                                                      {{flat_jpeg(960, 640)}, {flat_jpeg(1920, 1280, kRed)}});
        QVERIFY(kepo::stand_in_from_head(bars.left(64 * 1024), bars.size()).isNull());
        QVERIFY(kepotest::write_file(p, bars));
        const QImage read = kepo::embedded_stand_in(QFile::encodeName(p), nullptr);
        QCOMPARE(read.size(), QSize(640, 960));
        QVERIFY(near(read.pixel(320, 480), kGreen));

        QVERIFY(kepotest::write_file(p, kepotest::camera_jpeg(primary, 0, {}, {{flat_jpeg(1920, 1280), 0x000000}})));
        QVERIFY(kepo::embedded_stand_in(QFile::encodeName(p), nullptr).isNull());
    }
};

KEPO_TEST_MAIN(TestEmbedded)
#include "test_embedded.moc"
