// Which embedded image of a camera JPEG serves a preview, or is its
// placeholder thumbnail while the preview is read.
#include "codecs/PreviewChoice.h"
#include "support/KepoTest.h"

#include <QtTest>

#include <vector>

using kepo::EmbeddedJpeg;

namespace {

// The defaults describe an image both choosers can accept, so each row changes just the property
// it tests. Offset and length are equal for all images; a row about byte counts has to set length
// itself.
EmbeddedJpeg image(QSize size, quint32 type = kepo::kMpLargeThumbnailFullHd, bool baseline = true)
{
    EmbeddedJpeg e;
    e.mpType = type;
    e.size = size;
    e.baseline = baseline;
    e.offset = 1000;
    e.length = 1000;
    return e;
}

// Type 0 alone is turned down, as the gain map rows show; the exifThumbnail flag is what lets this
// image through.
EmbeddedJpeg thumbnail(QSize size)
{
    EmbeddedJpeg e = image(size, 0);
    e.exifThumbnail = true;
    return e;
}

} // namespace

// addColumn and QFETCH carry the vector through Qt's meta-type system, which needs this
// declaration at global scope, before the test class uses it.
Q_DECLARE_METATYPE(std::vector<EmbeddedJpeg>)

class TestPreviewChoice : public QObject
{
    Q_OBJECT

private slots:
    // Each row's last value is the expected index into images, or -1 when none may be used. The
    // primary is 2400 x 1600 in choice(), so proportions of 3:2 match.
    void choice_data()
    {
        QTest::addColumn<std::vector<EmbeddedJpeg>>("images");
        QTest::addColumn<QSize>("target");
        QTest::addColumn<bool>("turned");
        QTest::addColumn<double>("tolerance");
        QTest::addColumn<int>("chosen");
        const QSize t(750, 500);
        // 427 is below the 500 needed; of the two that are high enough, 1500 x 1000 at index 2 is
        // smaller than 1920 x 1280.
        QTest::newRow("the smallest that is high enough")
            << std::vector<EmbeddedJpeg>{image({640, 427}, kepo::kMpLargeThumbnailVga), image({1920, 1280}),
                                         image({1500, 1000})}
            << t << false << 1.0 << 2;
        QTest::newRow("exactly the shown height")
            << std::vector<EmbeddedJpeg>{image({750, 500})} << t << false << 1.0 << 0;
        QTest::newRow("a pixel too low") << std::vector<EmbeddedJpeg>{image({748, 499})} << t << false << 1.0 << -1;
        // Size and proportions would fit in all three, so the type alone rules them out.
        QTest::newRow("gain map, disparity, panorama frame never")
            << std::vector<EmbeddedJpeg>{image({1920, 1280}, 0x000000), image({1920, 1280}, 0x020002),
                                         image({1920, 1280}, 0x020001)}
            << t << false << 1.0 << -1;
        // Shown 500 high this is 889 wide, far from 750.
        QTest::newRow("other proportions") << std::vector<EmbeddedJpeg>{image({1920, 1080})} << t << false << 1.0 << -1;
        // 1616 x 1080 shown 500 high is 748 wide: two pixels off.
        QTest::newRow("two pixels off at the shown size")
            << std::vector<EmbeddedJpeg>{image({1616, 1080})} << t << false << 1.0 << -1;
        // Shown 1000 high, 1616 x 1080 is about 1496 wide: nearly four pixels short of 1500, over
        // the tolerance of 2.
        QTest::newRow("within a shown pixel at pixel ratio 2")
            << std::vector<EmbeddedJpeg>{image({1616, 1080})} << QSize(1500, 1000) << false << 2.0 << -1;
        // 1619 x 500 / 1080 is 749.5, half a pixel from 750.
        QTest::newRow("within a pixel") << std::vector<EmbeddedJpeg>{image({1619, 1080})} << t << false << 1.0 << 0;
        QTest::newRow("progressive") << std::vector<EmbeddedJpeg>{image({1920, 1280}, kepo::kMpLargeThumbnailFullHd,
                                                                        false)}
                                     << t << false << 1.0 << -1;
        // High enough and 3:2, but it exceeds the 2400 x 1600 primary.
        QTest::newRow("larger than the primary")
            << std::vector<EmbeddedJpeg>{image({3000, 2000})} << t << false << 1.0 << -1;
        QTest::newRow("size unknown") << std::vector<EmbeddedJpeg>{image({})} << t << false << 1.0 << -1;
        // A portrait photo stored lying: shown 500 high is 500 stored wide.
        QTest::newRow("turned: the stored width is the shown height")
            << std::vector<EmbeddedJpeg>{image({480, 320}), image({750, 500})} << QSize(500, 333) << true << 1.0 << 1;
        // Same type 0 as the refused gain map; with the flag set it is accepted, and it wins as
        // the smaller of two usable images.
        EmbeddedJpeg thumb = image({750, 500}, 0);
        thumb.exifThumbnail = true;
        QTest::newRow("EXIF thumbnail") << std::vector<EmbeddedJpeg>{image({1920, 1280}), thumb} << t << false << 1.0
                                        << 1;
    }
    void choice()
    {
        QFETCH(std::vector<EmbeddedJpeg>, images);
        QFETCH(QSize, target);
        QFETCH(bool, turned);
        QFETCH(double, tolerance);
        QFETCH(int, chosen);
        // The primary's size is fixed here, so rows that depend on it must be worked out against
        // 2400 x 1600.
        QCOMPARE(kepo::choose_preview(images, QSize(2400, 1600), target, turned, tolerance), chosen);
    }

    // The placeholder thumbnail of a 6000 x 4000 primary: the smallest of the same
    // picture, whatever the shown size.
    void stand_in_data()
    {
        QTest::addColumn<std::vector<EmbeddedJpeg>>("images");
        QTest::addColumn<int>("chosen");
        QTest::newRow("the smallest") << std::vector<EmbeddedJpeg>{image({1920, 1280}), thumbnail({160, 107}),
                                                                   image({640, 427}, kepo::kMpLargeThumbnailVga)}
                                      << 1;
        // Equal pixel counts leave the length to decide: 999 against the default 1000. The shorter
        // one comes second, so taking the first match would fail.
        EmbeddedJpeg shorter = image({640, 427}, kepo::kMpLargeThumbnailVga);
        shorter.length = 999;
        QTest::newRow("of the same pixels, the fewer bytes")
            << std::vector<EmbeddedJpeg>{image({640, 427}), shorter} << 1;
        // At 107 high the primary's proportions give 160.5 wide, half a pixel from 161.
        QTest::newRow("within a pixel of the primary's proportions")
            << std::vector<EmbeddedJpeg>{image({161, 107})} << 0;
        // At 120 high a 3:2 picture would be 180 wide, not 160.
        QTest::newRow("other proportions") << std::vector<EmbeddedJpeg>{thumbnail({160, 120})} << -1;
        // Smaller than the primary and 3:2, so only the pixel limit refuses it: 15.36 million
        // against 3840 x 2160, about 8.3 million.
        QTest::newRow("above a 4K screen's pixels") << std::vector<EmbeddedJpeg>{image({4800, 3200})} << -1;
        QTest::newRow("gain map never") << std::vector<EmbeddedJpeg>{image({1920, 1280}, 0x000000)} << -1;
        QTest::newRow("progressive") << std::vector<EmbeddedJpeg>{image({1920, 1280}, kepo::kMpLargeThumbnailFullHd,
                                                                        false)}
                                     << -1;
        QTest::newRow("size unknown") << std::vector<EmbeddedJpeg>{image({})} << -1;
        // One byte over the limit, with dimensions and type that would otherwise do.
        EmbeddedJpeg huge = image({1920, 1280});
        huge.length = kepo::kMaxEmbeddedBytes + 1;
        QTest::newRow("more bytes than a preview takes") << std::vector<EmbeddedJpeg>{huge} << -1;
        QTest::newRow("none") << std::vector<EmbeddedJpeg>{} << -1;
    }
    void stand_in()
    {
        QFETCH(std::vector<EmbeddedJpeg>, images);
        QFETCH(int, chosen);
        QCOMPARE(kepo::choose_stand_in(images, QSize(6000, 4000)), chosen);
        // Without a valid primary size nothing may be chosen, even in rows where the call above
        // finds an image.
        QCOMPARE(kepo::choose_stand_in(images, QSize()), -1);
    }
};

KEPO_TEST_MAIN(TestPreviewChoice)
#include "test_previewchoice.moc"
