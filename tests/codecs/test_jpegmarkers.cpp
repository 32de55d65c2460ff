// A JPEG's markers walked as libjpeg reads them, up to the first scan.
#include "codecs/JpegMarkers.h"
#include "support/KepoTest.h"

#include <QtTest>

using kepo::JpegMarkers;

// walk_data() supplies the rows and QtTest runs walk() once for each of them. The bytes are
// written by hand, so every offset and length in a row can be counted from its hex string.
class TestJpegMarkers : public QObject
{
    Q_OBJECT

private slots:
    // Each row: the bytes, the markers with a segment as "code@offset+data
    // length", how the walk ends, where, and what it wants then.
    void walk_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("markers");
        QTest::addColumn<int>("end");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("wanted");
        using E = JpegMarkers::End;
        // fromHex skips characters that are not hex digits, so the spaces merely group the bytes.
        const auto hex = [](const char *h) { return QByteArray::fromHex(h); };
        // The reported length leaves out the two length bytes: ffe0 at 2 says 4, so 2 bytes of
        // data follow at 6 and the next marker starts at 8. The ff inside that data must not be
        // taken for a marker.
        QTest::newRow("up to the scan") << hex("ffd8 ffe0000461ff ffc00008080001000101 ffda000c") << "e0@2+2 c0@8+6"
                                        << int(E::Scan) << qint64(18) << qint64(0);
        // Of several ff bytes the last one counts as the marker's start: they stand at 4, 5 and 6,
        // so e1 is reported at 6.
        QTest::newRow("stray and fill bytes skipped")
            << hex("ffd8 1234 ffffffe1000201 ffda000c") << "e1@6+0" << int(E::Scan) << qint64(11) << qint64(0);
        QTest::newRow("stuffed zero, RST, TEM passed over")
            << hex("ffd8 ff00 ffd3 ff01 ffe20003aa ffda000c") << "e2@8+1" << int(E::Scan) << qint64(13) << qint64(0);
        QTest::newRow("end of image before a scan")
            << hex("ffd8 ffe00002 ffd9 0000") << "e0@2+0" << int(E::Image) << qint64(6) << qint64(0);
        QTest::newRow("a second start of image")
            << hex("ffd8 ffd8 000000") << "" << int(E::Image) << qint64(2) << qint64(0);
        QTest::newRow("a length below two")
            << hex("ffd8 ffe10001 0000") << "" << int(E::BadLength) << qint64(2) << qint64(0);
        // The segment and the next marker's four bytes.
        QTest::newRow("a segment cut short")
            << hex("ffd8 ffe10010 0000") << "" << int(E::CutShort) << qint64(2) << qint64(2 + 2 + 16 + 4);
        // The marker at 6 needs its two length bytes too, so 6 + 4 = 10 bytes are wanted of the 8
        // there.
        QTest::newRow("a marker cut short")
            << hex("ffd8 ffe00002 ffe1") << "e0@2+0" << int(E::CutShort) << qint64(6) << qint64(10);
        QTest::newRow("one byte") << hex("ff") << "" << int(E::CutShort) << qint64(0) << qint64(2);
        QTest::newRow("no start of image") << hex("ffd9 ffd8") << "" << int(E::NotJpeg) << qint64(0) << qint64(0);
    }
    void walk()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, markers);
        QFETCH(int, end);
        QFETCH(qint64, offset);
        QFETCH(qint64, wanted);
        JpegMarkers m(bytes);
        // Known before the walk: too short to tell, or no JPEG.
        QCOMPARE(m.end(), bytes.size() < 2                ? JpegMarkers::End::CutShort
                          : !bytes.startsWith("\xFF\xD8") ? JpegMarkers::End::NotJpeg
                                                          : JpegMarkers::End::Walking);
        QStringList seen;
        while (m.next()) {
            seen << QString("%1@%2+%3").arg(m.code(), 2, 16, QChar('0')).arg(m.offset()).arg(m.segment_length());
            // The segment points into the caller's own bytes, past two marker and two length
            // bytes, so the array must outlive the walk.
            QCOMPARE(m.segment(), reinterpret_cast<const unsigned char *>(bytes.constData()) + m.offset() + 4);
            QVERIFY(m.offset() + 4 + m.segment_length() <= bytes.size());
        }
        QCOMPARE(seen.join(' '), markers);
        QCOMPARE(int(m.end()), end);
        QCOMPARE(m.jpeg(), bytes.startsWith("\xFF\xD8"));
        // Without a start of image the offset is left unchecked.
        if (m.jpeg())
            QCOMPARE(m.offset(), offset);
        QCOMPARE(m.wanted(), wanted);
        QVERIFY(!m.next()); // ended for good
        QCOMPARE(int(m.end()), end);
    }
};

KEPO_TEST_MAIN(TestJpegMarkers)
#include "test_jpegmarkers.moc"
