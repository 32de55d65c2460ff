// Grouping and ordering of image names, and reading a folder's names.
#include "files/ImageNames.h"
#include "support/KepoTest.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Checks which group an image name falls into, how names are ordered within and across groups, and
// how a folder is read into such a list. The first tests work on strings alone; those that read a
// folder fill a temporary directory of their own and compare the result with a list written out by
// hand. For names that do not decode, the bytes kept beside the list are compared too, by row. No
// state is shared between the tests.
class TestImageNames : public QObject
{
    Q_OBJECT
private slots:
    void groups_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("group");
        // The group number is also the rank in the sorted list: group 0 comes first, group 5 last.
        QTest::newRow("upper JPG") << "b.JPG" << 0;
        QTest::newRow("lower jpg") << "a.jpg" << 1;
        // An extension counts in all capitals or all small letters, not in a mix. Names of group
        // -1 are left out of the sorted list.
        QTest::newRow("mixed case") << "c.Jpg" << -1;
        QTest::newRow("JPEG") << "x.JPEG" << 2;
        QTest::newRow("jpeg") << "x.jpeg" << 3;
        QTest::newRow("PNG") << "d.PNG" << 4;
        QTest::newRow("png") << "e.png" << 5;
        // Unlike split_extension(), which sees a stem without extension here, grouping goes by how
        // the name ends.
        QTest::newRow("bare extension") << ".jpg" << 1;
        QTest::newRow("hidden") << ".hidden.png" << 5;
        QTest::newRow("double ext") << "a.png.jpg" << 1;
        QTest::newRow("gif") << "a.gif" << -1;
        QTest::newRow("no dot") << "jpg" << -1;
        QTest::newRow("jpg inside") << "a.jpg.bak" << -1;
    }
    void groups()
    {
        QFETCH(QString, name);
        QFETCH(int, group);
        QCOMPARE(kepo::image_group(name), group);
    }

    void order_within_and_across_groups()
    {
        const QStringList in{"e.png", "a.jpg", "d.PNG", "x.JPG", "c.jpeg", "B.jpg", "skip.txt", "c.Jpg"};
        // Group goes before letter, so x.JPG (0) precedes B.jpg (1). Within group 1 capitals come
        // first, as B is 0x42 and a is 0x61. Of eight names, skip.txt and c.Jpg are dropped.
        const QStringList expected{"x.JPG", "B.jpg", "a.jpg", "c.jpeg", "d.PNG", "e.png"};
        QCOMPARE(kepo::group_image_names(in), expected);
    }

    void code_point_order()
    {
        // U+1F600 (a surrogate pair in UTF-16) is above U+FFFD in code points,
        // although its first UTF-16 unit (D83D) is below FFFD.
        const QString emoji = QString::fromUcs4(U"\U0001F600.jpg");
        const QString replacement = QString::fromUcs4(U"\uFFFD.jpg");
        // All five end in .jpg, so the group decides nothing and the first character settles the
        // order.
        const QStringList in{emoji, replacement, "Z.jpg", "a.jpg", QString::fromUtf8("é.jpg")};
        const QStringList expected{"Z.jpg", "a.jpg", QString::fromUtf8("é.jpg"), replacement, emoji};
        QCOMPARE(kepo::group_image_names(in), expected);
        // Decided at the third character, where the dot (0x2E) is below c (0x63).
        QVERIFY(kepo::code_point_less("ab.jpg", "abc.jpg"));
        // Equal names must not count as less, or the function could not serve as an ordering for
        // std::sort.
        QVERIFY(!kepo::code_point_less("a.jpg", "a.jpg"));
    }

    void reads_folder_with_hidden_and_subfolders()
    {
        QTemporaryDir dir;
        const QString d = dir.path();
        for (const char *n : {"x.JPG", "a.jpg", "B.jpg", "c.jpeg", "d.PNG", "e.png", ".h.jpg", "t.txt", "c.Jpg"})
            QVERIFY(kepotest::write_file(d + "/" + n, ""));
        // A folder named like an image is listed as well, since the name alone decides.
        QVERIFY(QDir(d).mkdir("sub.jpg"));
        QVERIFY(QDir(d).mkdir("other"));
        QStringList names;
        QString err;
        QVERIFY(kepo::list_image_names(d + "/", &names, &err));
        const QStringList expected{"x.JPG", ".h.jpg", "B.jpg", "a.jpg", "sub.jpg", "c.jpeg", "d.PNG", "e.png"};
        QCOMPARE(names, expected);
    }

    // Names not valid UTF-8 show with U+FFFD and keep their own bytes, by
    // row; valid names (a literal U+FFFD included) keep none. Names that
    // show alike are different files and all stay. Above the size where
    // the listing works on several threads the rows must still match.
    void keeps_bytes_of_undecodable_names_data()
    {
        QTest::addColumn<int>("padding"); // extra plain names
        QTest::newRow("small folder") << 0;
        // With the seven names of the test this makes 9007 entries. Should the listing's limit for
        // using threads rise above that, this row no longer covers them.
        QTest::newRow("large folder") << 9000;
    }
    void keeps_bytes_of_undecodable_names()
    {
        QFETCH(int, padding);
        // The expected names below hold U+FFFD for each bad byte, which is true only where names
        // are decoded as UTF-8.
        if (QFile::decodeName("\xe9") != QString(QChar(0xFFFD)))
            QSKIP("file names are not decoded as UTF-8 here");
        QTemporaryDir dir;
        const QByteArray d = QFile::encodeName(dir.path()) + '/';
        // The third name holds the valid encoding of U+FFFD itself, so three different files show
        // as the same text.
        const QList<QByteArray> files{"caf\xe9.jpg", "caf\xe8.jpg", "caf\xef\xbf\xbd.jpg", "caf\xc3\xa9.jpg", "a.jpg",
                                      "\xff.PNG",    "b\xe9.txt"};
        QList<QByteArray> all = files;
        // Five digits with leading zeros make the sorted order equal the counting order, p00000 to
        // p08999.
        for (int i = 0; i < padding; ++i)
            all << "p" + QByteArray::number(i).rightJustified(5, '0') + ".png";
        for (const QByteArray &f : all) {
            // O_EXCL makes the test fail here if the file system takes two of these names for one.
            const int fd = ::open((d + f).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        kepo::ImageListing listing;
        QString err;
        QVERIFY(kepo::list_image_names(dir.path() + "/", &listing, &err));

        const QString bad = QString(QChar(0xFFFD));
        QStringList expected{"a.jpg",
                             QString::fromUtf8("caf\xc3\xa9.jpg"),
                             "caf" + bad + ".jpg",
                             "caf" + bad + ".jpg",
                             "caf" + bad + ".jpg",
                             bad + ".PNG"};
        // The padding is of the last group, so it follows the six rows above and leaves their
        // numbers unchanged in the large folder.
        for (int i = 0; i < padding; ++i)
            expected << "p" + QString::number(i).rightJustified(5, '0') + ".png";
        QCOMPARE(listing.names, expected);
        // Among the three that show alike, the valid one first, then by bytes.
        const std::vector<std::pair<int, QByteArray>> native{{3, "caf\xe8.jpg"}, {4, "caf\xe9.jpg"}, {5, "\xff.PNG"}};
        // Row 2 is the valid name and has no entry; 0xE8 sorts before 0xE9, which gives rows 3 and
        // 4.
        QCOMPARE(listing.nativeNames, native);
    }

    void unreadable_folder_gives_reason()
    {
        // Filled beforehand to show that a failed read leaves the caller's list as it was instead
        // of clearing it.
        QStringList names{"keep"};
        QString err;
        QVERIFY(!kepo::list_image_names("/nonexistent/folder/", &names, &err));
        QVERIFY(!err.isEmpty());
        QCOMPARE(names, QStringList{"keep"});
    }
};

KEPO_TEST_MAIN(TestImageNames)
#include "test_imagenames.moc"
