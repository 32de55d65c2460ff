// The colour conversion's own functions: what is read from a file, which
// profiles are used, and that a transform is built once per profile.
#include "colour/ColourTransform.h"
#include "colour/EmbeddedColour.h"
#include "decode/ImageDecode.h"
#include "support/AllocationPeak.h"
#include "support/ColourCharts.h"
#include "support/KepoTest.h"

#include <QImageReader>

#include <unistd.h>

using kepotest::ChartSpace;

namespace {

kepo::EmbeddedColour profile(const QByteArray &icc)
{
    kepo::EmbeddedColour c;
    c.source = kepo::EmbeddedColour::Source::Profile;
    c.profile = icc;
    return c;
}

// The largest difference of a colour channel between `a` and `b`, of one
// size, over every `step`-th pixel of every `step`-th row.
int worst_channel_difference(const QImage &a, const QImage &b, int step)
{
    int worst = 0;
    for (int y = 0; y < a.height(); y += step) {
        for (int x = 0; x < a.width(); x += step) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, qAbs(qRed(p) - qRed(q)), qAbs(qGreen(p) - qGreen(q)), qAbs(qBlue(p) - qBlue(q))});
        }
    }
    return worst;
}

QImage chart_pixels()
{
    QImage img(6, 1, QImage::Format_RGB32);
    const QRgb px[6] = {qRgb(255, 0, 0),     qRgb(0, 255, 0),     qRgb(0, 0, 255),
                        qRgb(224, 172, 138), qRgb(110, 165, 220), qRgb(128, 128, 128)};
    for (int x = 0; x < 6; ++x)
        img.setPixel(x, 0, px[x]);
    return img;
}

// The table-based profile with its first table claiming 255 grid points a
// side (some 100 MB), which the file does not hold.
QByteArray with_huge_table(QByteArray icc)
{
    const int tag = icc.indexOf("mAB ");
    if (tag < 0)
        return {};
    const auto at = [&icc](int i) {
        return quint32(uchar(icc[i])) << 24 | uchar(icc[i + 1]) << 16 | uchar(icc[i + 2]) << 8 | uchar(icc[i + 3]);
    };
    const int clut = tag + int(at(tag + 24));
    for (int i = 0; i < 3; ++i)
        icc[clut + i] = char(255);
    return icc;
}

// A JPEG's APP2 profile segment `seq` of `count`.
QByteArray icc_segment(const QByteArray &part, int seq, int count)
{
    QByteArray s("\xFF\xE2");
    const int length = 2 + 14 + part.size();
    s += char(length >> 8);
    s += char(length & 0xFF);
    s += QByteArray("ICC_PROFILE", 12);
    s += char(seq);
    s += char(count);
    return s + part;
}

} // namespace

class TestColourProfile : public QObject
{
    Q_OBJECT

private slots:
    void init() { kepo::set_display_profile(QByteArray()); }

    void unusable_profile_leaves_pixels_data()
    {
        QTest::addColumn<QByteArray>("icc");
        const QByteArray adobe = kepotest::chart_profile(ChartSpace::AdobeRgb);
        QTest::newRow("cut short, claiming its size") << adobe.left(adobe.size() - 40);
        QTest::newRow("header only") << adobe.left(132);
        QTest::newRow("noise") << QByteArray(4000, '\x5a');
        QByteArray lying = adobe;
        lying[128] = char(0x7f); // the tag count: two thousand million tags
        QTest::newRow("tag table larger than the profile") << lying;
        QTest::newRow("table of 100 MB") << with_huge_table(kepotest::chart_profile(ChartSpace::TableRgb));
        QTest::newRow("grey profile, colour pixels") << kepotest::chart_profile(ChartSpace::Grey);
        QTest::newRow("CMYK profile, RGB pixels") << kepotest::chart_profile(ChartSpace::Cmyk);
    }
    void unusable_profile_leaves_pixels()
    {
        QFETCH(QByteArray, icc);
        QVERIFY(!icc.isEmpty());
        const QImage before = chart_pixels();
        const QImage after = kepo::to_display_colours(before, profile(icc));
        QCOMPARE(after, before);
    }

    void usable_profile_converts()
    {
        const QImage before = chart_pixels();
        QVERIFY(kepo::to_display_colours(before, profile(kepotest::chart_profile(ChartSpace::AdobeRgb))) != before);
    }

    void transform_built_once_per_profile()
    {
        const kepo::EmbeddedColour adobe = profile(kepotest::chart_profile(ChartSpace::AdobeRgb));
        const kepo::EmbeddedColour prophoto = profile(kepotest::chart_profile(ChartSpace::ProPhoto));
        const auto first = kepo::transform_to_display(adobe, kepo::PixelKind::Rgb32);
        QVERIFY(first);
        QCOMPARE(kepo::transform_to_display(adobe, kepo::PixelKind::Rgb32), first);
        QVERIFY(kepo::transform_to_display(prophoto, kepo::PixelKind::Rgb32) != first);
        // The same bytes in another buffer are the same profile.
        kepo::EmbeddedColour copy = adobe;
        copy.profile.detach();
        QCOMPARE(kepo::transform_to_display(copy, kepo::PixelKind::Rgb32), first);
        // Another display needs transforms of its own.
        kepo::set_display_profile(kepotest::chart_profile(ChartSpace::ProPhoto));
        const auto other = kepo::transform_to_display(adobe, kepo::PixelKind::Rgb32);
        QVERIFY(other && other != first);
        // On an sRGB display, sRGB numbers need nothing.
        kepo::set_display_profile(QByteArray());
        QVERIFY(!kepo::transform_to_display(kepo::EmbeddedColour(), kepo::PixelKind::Rgb32));
        QVERIFY(
            !kepo::transform_to_display(profile(kepotest::chart_profile(ChartSpace::Srgb)), kepo::PixelKind::Rgb32));
    }

    void display_profile_that_cannot_be_used_is_srgb()
    {
        kepo::set_display_profile(QByteArray(300, 'x'));
        QVERIFY(kepo::display_profile().isEmpty());
        kepo::set_display_profile(kepotest::chart_profile(ChartSpace::Grey)); // not RGB
        QVERIFY(kepo::display_profile().isEmpty());
    }

    // The full image of a JPEG with a profile is decoded through libjpeg
    // directly, converting as it goes: upright and the same as Qt's decode
    // converted after.
    void direct_full_decode_matches_the_reader_data()
    {
        QTest::addColumn<int>("orientation");
        for (int o = 1; o <= 8; ++o)
            QTest::newRow(qPrintable(QString("orientation %1").arg(o))) << o;
    }
    void direct_full_decode_matches_the_reader()
    {
        QFETCH(int, orientation);
        QTemporaryDir dir;
        const QString path = dir.filePath("chart.jpg");
        const QByteArray file =
            kepotest::with_exif_orientation(kepotest::chart_file(ChartSpace::AdobeRgb, "jpg"), orientation);
        QVERIFY(kepotest::write_file(path, file));
        const QImage direct = kepo::decode_full(path);
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QImage expected = kepo::to_display_colours(reader.read(), kepo::read_embedded_colour(file))
                                    .convertToFormat(QImage::Format_RGB32);
        QCOMPARE(direct.size(), expected.size());
        const int worst = worst_channel_difference(direct, expected, 7);
        QVERIFY2(worst <= 1, qPrintable(QString("off by %1").arg(worst)));
    }

    // Grey is what the file stores, whatever form Qt's reader hands it over
    // in (16-bit grey and alpha comes as 64-bit RGBA): the same levels
    // through the same grey profile show alike in every kind of grey PNG.
    void grey_png_kinds_show_alike_data()
    {
        QTest::addColumn<int>("colourType");
        QTest::addColumn<int>("depth");
        QTest::newRow("16-bit grey") << 0 << 16;
        QTest::newRow("8-bit grey and alpha") << 4 << 8;
        QTest::newRow("16-bit grey and alpha") << 4 << 16;
    }
    void grey_png_kinds_show_alike()
    {
        QFETCH(int, colourType);
        QFETCH(int, depth);
        const QByteArray icc = kepotest::chart_profile(ChartSpace::Grey);
        QVERIFY(!icc.isEmpty());
        // Every level once, opaque; 16-bit levels are the 8-bit ones widened.
        const auto level = [](int x, int y) { return (x + 16 * y) & 255; };
        const auto grey8 = [&](int x, int y, int) { return level(x, y); };
        const auto sample = [&](int x, int y, int channel) {
            const int v = channel == 1 ? 255 : level(x, y);
            return depth == 16 ? v * 257 : v;
        };
        QTemporaryDir dir;
        const QString reference = dir.filePath("grey8.png"), other = dir.filePath("other.png");
        QVERIFY(kepotest::write_file(reference, kepotest::png_file(16, 16, 0, 8, grey8, icc)));
        QVERIFY(kepotest::write_file(other, kepotest::png_file(16, 16, colourType, depth, sample, icc)));
        const QImage expected = kepo::decode_full(reference).convertToFormat(QImage::Format_RGB32);
        const QImage got = kepo::decode_full(other).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(got.size(), QSize(16, 16));
        QCOMPARE(expected.size(), got.size());
        // The profile does something: mid grey is not left as it is.
        QVERIFY(qAbs(qRed(expected.pixel(4, 6)) - 100) > 20);
        const int worst = worst_channel_difference(got, expected, 1);
        QVERIFY2(worst <= 1, qPrintable(QString("off by %1").arg(worst)));
    }

    // A file above 256 MB is read as the decoder goes, not into memory; its
    // colours come from its start, where the profile is, and reading them
    // holds no more than that start.
    void profile_of_a_file_over_256mb_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("jpg") << "jpg";
        QTest::newRow("png") << "png";
    }
    void profile_of_a_file_over_256mb()
    {
        QFETCH(QString, format);
        QTemporaryDir dir;
        const QString small = dir.filePath("small." + format), huge = dir.filePath("huge." + format);
        const QByteArray file = kepotest::chart_file(ChartSpace::AdobeRgb, qPrintable(format));
        QVERIFY(kepotest::write_file(small, file) && kepotest::write_file(huge, file));
        QCOMPARE(::truncate(QFile::encodeName(huge).constData(), 271LL * 1024 * 1024), 0); // a hole after the image
        const QImage expected = kepo::decode_full(small);
        QVERIFY(!expected.isNull());
        QImage unconverted = QImage(small).convertToFormat(expected.format());
        QVERIFY(expected != unconverted);

        QImage got;
        const qint64 peak = kepotest::peak_allocation_during([&] { got = kepo::decode_full(huge); });
        QCOMPARE(got, expected);
        QCOMPARE(kepo::decode_preview(huge, 1.0, 200.0).image, kepo::decode_preview(small, 1.0, 200.0).image);
        if (kepotest::counting_allocations()) // the chart's pixels and not much more
            QVERIFY2(peak < 16 * 1024 * 1024, qPrintable(QString("%1 bytes").arg(peak)));
    }

    void profile_read_from_the_file_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("source");
        QTest::addColumn<QByteArray>("profile");
        const QByteArray icc = kepotest::chart_profile(ChartSpace::AdobeRgb);
        const QByteArray jpeg = kepotest::chart_file(ChartSpace::None, "jpg");
        const QByteArray a = icc.left(200), b = icc.mid(200);
        using S = kepo::EmbeddedColour::Source;
        QTest::newRow("JPEG, pieces in order")
            << jpeg.left(2) + icc_segment(a, 1, 2) + icc_segment(b, 2, 2) + jpeg.mid(2) << int(S::Profile) << icc;
        QTest::newRow("JPEG, pieces out of order")
            << jpeg.left(2) + icc_segment(b, 2, 2) + icc_segment(a, 1, 2) + jpeg.mid(2) << int(S::Profile) << icc;
        // libjpeg passes over a stuffed zero between segments (with a warning).
        QTest::newRow("JPEG, a stuffed zero before the pieces")
            << jpeg.left(2) + QByteArray("\xFF\x00", 2) + icc_segment(a, 1, 2) + icc_segment(b, 2, 2) + jpeg.mid(2)
            << int(S::Profile) << icc;
        QTest::newRow("JPEG, a piece missing")
            << jpeg.left(2) + icc_segment(a, 1, 2) + jpeg.mid(2) << int(S::Unusable) << QByteArray();
        QTest::newRow("JPEG, a piece twice") << jpeg.left(2) + icc_segment(a, 1, 2) + icc_segment(a, 1, 2) + jpeg.mid(2)
                                             << int(S::Unusable) << QByteArray();
        QTest::newRow("JPEG, EXIF Adobe RGB")
            << kepotest::chart_file(ChartSpace::ExifAdobe, "jpg") << int(S::AdobeRgb) << QByteArray();
        QTest::newRow("JPEG, none") << jpeg << int(S::None) << QByteArray();
        QTest::newRow("PNG, iCCP") << kepotest::chart_file(ChartSpace::AdobeRgb, "png") << int(S::Profile) << icc;
        QByteArray badZlib = kepotest::chart_file(ChartSpace::AdobeRgb, "png");
        badZlib[33 + 8 + 13 + 4] = char(0xff); // inside the compressed profile
        QTest::newRow("PNG, iCCP broken") << badZlib << int(S::Unusable) << QByteArray();
        QTest::newRow("PNG, none") << kepotest::chart_file(ChartSpace::None, "png") << int(S::None) << QByteArray();
    }
    void profile_read_from_the_file()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, source);
        QFETCH(QByteArray, profile);
        const kepo::EmbeddedColour c = kepo::read_embedded_colour(file);
        QCOMPARE(int(c.source), source);
        QCOMPARE(c.profile, profile);
    }
};

KEPO_TEST_MAIN(TestColourProfile)
#include "test_colourprofile.moc"
