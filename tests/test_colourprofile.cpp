// The colour conversion's own functions: what is read from a file, which
// profiles are used, and that a transform is built once per profile.
#include "colour/ColourTransform.h"
#include "colour/EmbeddedColour.h"
#include "imaging/ImageDecode.h"
#include "support/ColourCharts.h"
#include "support/KepoTest.h"

#include <QImageReader>

using kepotest::ChartSpace;

namespace {

// Wraps the bytes as if they had been read from a file, without checking them, so that broken
// profiles reach the conversion too.
kepo::EmbeddedColour profile(const QByteArray &icc)
{
    kepo::EmbeddedColour c;
    c.source = kepo::EmbeddedColour::Source::Profile;
    c.profile = icc;
    return c;
}

QImage chart_pixels()
{
    // One pixel per colour and no alpha channel: comparing the whole image shows whether any of
    // them was converted.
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
    // Finds the first table by its type signature. The empty result for a profile without one is
    // caught by the caller's isEmpty() check.
    const int tag = icc.indexOf("mAB ");
    if (tag < 0)
        return {};
    // ICC numbers are big-endian. The casts to uchar keep a byte of 0x80 or more from being
    // sign-extended over the higher bytes.
    const auto at = [&icc](int i) {
        return quint32(uchar(icc[i])) << 24 | uchar(icc[i + 1]) << 16 | uchar(icc[i + 2]) << 8 | uchar(icc[i + 3]);
    };
    // Byte 24 of an mAB tag holds the offset of its colour table, counted from the tag's start.
    // The table begins with one grid size per input channel, so three bytes are set: 255 * 255 *
    // 255 nodes of three 2-byte values are about 99 MB.
    const int clut = tag + int(at(tag + 24));
    for (int i = 0; i < 3; ++i)
        icc[clut + i] = char(255);
    return icc;
}

// A JPEG's APP2 profile segment `seq` of `count`.
QByteArray icc_segment(const QByteArray &part, int seq, int count)
{
    QByteArray s("\xFF\xE2");
    // The length counts its own 2 bytes, the 12 of the identifier and the 2 of the numbering, but
    // not the marker: a part of 200 bytes gives 216, written as 00 D8. It has to fit 16 bits, so a
    // part can have at most 65519 bytes.
    const int length = 2 + 14 + part.size();
    s += char(length >> 8);
    s += char(length & 0xFF);
    // The 12th byte is the terminating null, which belongs to the identifier.
    s += QByteArray("ICC_PROFILE", 12);
    s += char(seq);
    s += char(count);
    return s + part;
}

// `jpeg` with an EXIF orientation (1 to 8) right after SOI.
QByteArray with_orientation(const QByteArray &jpeg, int orientation)
{
    // A big-endian TIFF header (8 bytes), a directory of one entry, tag 0x0112 of type SHORT, and
    // no next directory. The length is given because the nulls would end the string early. The
    // value sits in bytes 18 and 19, so setting the low byte is enough.
    QByteArray tiff("MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\0\0\0\0\0\0\0", 26);
    tiff[19] = char(orientation);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray app1("\xFF\xE1");
    app1 += char((payload.size() + 2) >> 8);
    app1 += char((payload.size() + 2) & 0xFF);
    return jpeg.left(2) + app1 + payload + jpeg.mid(2);
}

} // namespace

class TestColourProfile : public QObject
{
    Q_OBJECT

private slots:
    // The display profile is shared by the whole process. Resetting it before each test function
    // and data row keeps one test's display from reaching the next.
    void init() { kepo::set_display_profile(QByteArray()); }

    void unusable_profile_leaves_pixels_data()
    {
        QTest::addColumn<QByteArray>("icc");
        const QByteArray adobe = kepotest::chart_profile(ChartSpace::AdobeRgb);
        // The header still states the full size, 40 bytes more than there are.
        QTest::newRow("cut short, claiming its size") << adobe.left(adobe.size() - 40);
        // 128 bytes of header and the 4-byte tag count, with nothing of the tag table it
        // announces.
        QTest::newRow("header only") << adobe.left(132);
        QTest::newRow("noise") << QByteArray(4000, '\x5a');
        QByteArray lying = adobe;
        lying[128] = char(0x7f); // the tag count: two thousand million tags
        QTest::newRow("tag table larger than the profile") << lying;
        QTest::newRow("table of 100 MB") << with_huge_table(kepotest::chart_profile(ChartSpace::TableRgb));
        // This row and the next use intact profiles, whose channels do not match the pixels'.
        QTest::newRow("grey profile, colour pixels") << kepotest::chart_profile(ChartSpace::Grey);
        QTest::newRow("CMYK profile, RGB pixels") << kepotest::chart_profile(ChartSpace::Cmyk);
    }
    void unusable_profile_leaves_pixels()
    {
        QFETCH(QByteArray, icc);
        // Empty bytes mean that a test profile is missing or has no table to alter; the row would
        // then check nothing.
        QVERIFY(!icc.isEmpty());
        const QImage before = chart_pixels();
        const QImage after = kepo::to_display_colours(before, profile(icc));
        QCOMPARE(after, before);
    }

    void usable_profile_converts()
    {
        // The counterpart of the test above, which would also pass if no profile were ever
        // applied.
        const QImage before = chart_pixels();
        QVERIFY(kepo::to_display_colours(before, profile(kepotest::chart_profile(ChartSpace::AdobeRgb))) != before);
    }

    void transform_built_once_per_profile()
    {
        const kepo::EmbeddedColour adobe = profile(kepotest::chart_profile(ChartSpace::AdobeRgb));
        const kepo::EmbeddedColour prophoto = profile(kepotest::chart_profile(ChartSpace::ProPhoto));
        // Kept for the whole test, as the later results are compared with it.
        const auto first = kepo::transform_to_display(adobe, kepo::PixelKind::Rgb32);
        QVERIFY(first);
        QCOMPARE(kepo::transform_to_display(adobe, kepo::PixelKind::Rgb32), first);
        QVERIFY(kepo::transform_to_display(prophoto, kepo::PixelKind::Rgb32) != first);
        // The same bytes in another buffer are the same profile.
        kepo::EmbeddedColour copy = adobe;
        // The assignment shares the buffer; detaching gives the copy its own, so a lookup by
        // address instead of content would miss here.
        copy.profile.detach();
        QCOMPARE(kepo::transform_to_display(copy, kepo::PixelKind::Rgb32), first);
        // Another display needs transforms of its own.
        kepo::set_display_profile(kepotest::chart_profile(ChartSpace::ProPhoto));
        // Source and pixel kind are as before, so only the display can make the difference.
        const auto other = kepo::transform_to_display(adobe, kepo::PixelKind::Rgb32);
        QVERIFY(other && other != first);
        // On an sRGB display, sRGB numbers need nothing.
        kepo::set_display_profile(QByteArray());
        // A null transform stands for "leave the pixels alone".
        QVERIFY(!kepo::transform_to_display(kepo::EmbeddedColour(), kepo::PixelKind::Rgb32));
        QVERIFY(
            !kepo::transform_to_display(profile(kepotest::chart_profile(ChartSpace::Srgb)), kepo::PixelKind::Rgb32));
    }

    void display_profile_that_cannot_be_used_is_srgb()
    {
        // Longer than the 128-byte header, so it cannot be turned down for its length alone.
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
        // Orientations 5 to 8 also swap width and height.
        QTest::addColumn<int>("orientation");
        for (int o = 1; o <= 8; ++o)
            QTest::newRow(qPrintable(QString("orientation %1").arg(o))) << o;
    }
    void direct_full_decode_matches_the_reader()
    {
        QFETCH(int, orientation);
        QTemporaryDir dir;
        const QString path = dir.filePath("chart.jpg");
        const QByteArray file = with_orientation(kepotest::chart_file(ChartSpace::AdobeRgb, "jpg"), orientation);
        QVERIFY(kepotest::write_file(path, file));
        const QImage direct = kepo::decode_full(path);
        QImageReader reader(path);
        // The reader ignores the EXIF orientation unless told to apply it.
        reader.setAutoTransform(true);
        const QImage expected = kepo::to_display_colours(reader.read(), kepo::read_embedded_colour(file))
                                    .convertToFormat(QImage::Format_RGB32);
        // Comes before the loops, which run over one image's size and read both.
        QCOMPARE(direct.size(), expected.size());
        int worst = 0;
        // Every seventh pixel of every seventh row, about one in 49.
        for (int y = 0; y < direct.height(); y += 7) {
            for (int x = 0; x < direct.width(); x += 7) {
                const QRgb a = direct.pixel(x, y), b = expected.pixel(x, y);
                worst =
                    std::max({worst, qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b))});
            }
        }
        // The two ways may round differently, so 128 against 129 passes and 128 against 130 does
        // not.
        QVERIFY2(worst <= 1, qPrintable(QString("off by %1").arg(worst)));
    }

    void profile_read_from_the_file_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("source");
        QTest::addColumn<QByteArray>("profile");
        const QByteArray icc = kepotest::chart_profile(ChartSpace::AdobeRgb);
        const QByteArray jpeg = kepotest::chart_file(ChartSpace::None, "jpg");
        // Two unequal pieces: the first 200 bytes and the rest.
        const QByteArray a = icc.left(200), b = icc.mid(200);
        using S = kepo::EmbeddedColour::Source;
        // The pieces go right after the 2-byte SOI marker of a JPEG that has no profile itself.
        QTest::newRow("JPEG, pieces in order")
            << jpeg.left(2) + icc_segment(a, 1, 2) + icc_segment(b, 2, 2) + jpeg.mid(2) << int(S::Profile) << icc;
        // The pieces have to be joined by their numbers, not by their place in the file.
        QTest::newRow("JPEG, pieces out of order")
            << jpeg.left(2) + icc_segment(b, 2, 2) + icc_segment(a, 1, 2) + jpeg.mid(2) << int(S::Profile) << icc;
        // Unusable is kept apart from None: there is a profile, but no bytes of it are handed on.
        QTest::newRow("JPEG, a piece missing")
            << jpeg.left(2) + icc_segment(a, 1, 2) + jpeg.mid(2) << int(S::Unusable) << QByteArray();
        // There are two segments, as the count says, yet piece 2 is absent; counting alone would
        // not notice.
        QTest::newRow("JPEG, a piece twice") << jpeg.left(2) + icc_segment(a, 1, 2) + icc_segment(a, 1, 2) + jpeg.mid(2)
                                             << int(S::Unusable) << QByteArray();
        QTest::newRow("JPEG, EXIF Adobe RGB")
            << kepotest::chart_file(ChartSpace::ExifAdobe, "jpg") << int(S::AdobeRgb) << QByteArray();
        QTest::newRow("JPEG, none") << jpeg << int(S::None) << QByteArray();
        QTest::newRow("PNG, iCCP") << kepotest::chart_file(ChartSpace::AdobeRgb, "png") << int(S::Profile) << icc;
        QByteArray badZlib = kepotest::chart_file(ChartSpace::AdobeRgb, "png");
        // 33 bytes are the signature (8) and the IHDR chunk (25), the next 8 the length and type
        // of the chunk after it. Byte 58 is thus only right while iCCP directly follows IHDR. The
        // chunk's checksum is not updated.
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
        // Compared as int because the data column holds the enum that way.
        QCOMPARE(int(c.source), source);
        QCOMPARE(c.profile, profile);
    }
};

KEPO_TEST_MAIN(TestColourProfile)
#include "test_colourprofile.moc"
