// What must read the same under Qt 5 and Qt 6: large images within the pixel
// budget decode at full size, and file names decode as the listing assumes.
#include "compat/QtCompat.h"
#include "decode/ImageDecode.h"
#include "files/ImageNames.h"
#include "support/KepoTest.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>

namespace {

// A smooth 16-bit picture; Qt writes it as a 16-bit PNG and reads it back
// at 8 bytes a pixel.
bool make_png16(const QString &path, int w, int h)
{
    QImage img(w, h, QImage::Format_RGBA64);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgba64 *>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = QRgba64::fromRgba64(quint16(x * 14), quint16(y * 16), quint16((x ^ y) * 7), 0xffff);
    }
    return img.save(path, "PNG", 80);
}

} // namespace

class TestQtCompat : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString f(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }

private slots:
    // Each is above what Qt 6's image reader allows by default (128 MB
    // decoded) and well within the program's own budget.
    void large_image_decodes_at_full_size_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QImage::Format>("format");
        QTest::newRow("JPEG 48 MP") << "photo48.jpg" << QSize(8000, 6000) << QImage::Format_RGB32;
        // A PNG goes through the program's own reader, 16-bit samples rounded
        // to 8 bits as they are shown; no Qt reader limit applies to it.
        QTest::newRow("16-bit PNG 17.6 MP") << "deep.png" << QSize(4400, 4000) << QImage::Format_ARGB32;
    }
    void large_image_decodes_at_full_size()
    {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(QImage::Format, format);
        const QString p = f(name);
        const bool png = name.endsWith(".png");
        QVERIFY(png ? make_png16(p, size.width(), size.height())
                    : kepotest::make_image(p, size.width(), size.height(), "JPG"));
        const QImage full = kepo::decode_full(p);
        QCOMPARE(full.size(), size);
        QCOMPARE(full.format(), format);
        QVERIFY(qint64(full.sizeInBytes()) > (png ? 64LL : 128LL) * 1024 * 1024);
        // The preview of a format without a reduced decode reads it whole too.
        const kepo::PreviewImage preview = kepo::decode_preview(p, 1.0);
        QCOMPARE(preview.fullSize, size);
        QVERIFY(!preview.image.isNull());
    }

    // The listing decodes names itself and must give what QFile::decodeName
    // gives, in any build.
    void listing_decodes_names_as_qfile()
    {
        const QByteArray raw = QByteArray("caff\xc3\xa8 \xe2\x82\xac.jpg");
        QCOMPARE(kepo::file_names_are_utf8(), QFile::decodeName(raw) == QString::fromUtf8(raw));
        QVERIFY(kepotest::make_image(f("plain.jpg"), 8, 8, "JPG"));
        QVERIFY(QFile::copy(f("plain.jpg"), QFile::decodeName(QFile::encodeName(dir.path()) + '/' + raw)));
        QStringList names;
        QString error;
        QVERIFY(kepo::list_image_names(dir.path(), &names, &error));
        QVERIFY2(names.contains(QFile::decodeName(raw)), qPrintable(names.join(QLatin1Char('|'))));
    }

    void translations_folder_holds_qts_own()
    {
        const QDir qm(kepo::qt_translations_path());
        QVERIFY2(qm.exists(QStringLiteral("qtbase_it.qm")), qPrintable(qm.path()));
    }
};

KEPO_TEST_MAIN(TestQtCompat)
#include "test_qtcompat.moc"
