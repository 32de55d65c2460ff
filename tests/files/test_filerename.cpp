// Splitting names at the extension and renaming files without replacing others.
#include "files/FileName.h"
#include "files/FileRename.h"
#include "support/KepoTest.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

// Checks the cutting of a name at its extension, the test that a name stays within its folder, and
// two ways of renaming, on real files in one temporary directory. The directory lives as long as
// the test object, so init() empties it before each test function and data row. Tests with a
// byLink column run the same steps through rename_by_link or rename_no_replace, which holds both
// to the same results. The native tests work on byte paths instead of QString, as their names
// cannot be decoded without loss.
class TestFileRename : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Joins without checking, so the name may hold a slash: at("ro/a.jpg") reaches into a
    // subfolder.
    QString at(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }
    QStringList entries() const
    {
        // Hidden and System are asked for so that dot files and dangling links show up too;
        // sorting by name lets callers compare with a fixed list.
        return QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    static kepo::FileOpResult rename(bool byLink, const QString &from, const QString &to)
    {
        return byLink ? kepo::rename_by_link(from, to) : kepo::rename_no_replace(from, to);
    }

private slots:
    void init()
    {
        // This removes the folder itself along with its contents, hence the mkpath() after it. The
        // path stays the same, so at() and the clean-up by m_dir go on working.
        QDir(m_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.path()));
    }

    void split_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stem");
        QTest::addColumn<QString>("extension");
        QTest::newRow("plain") << "photo.JPG"
                               << "photo"
                               << ".JPG";
        QTest::newRow("two dots") << "a.b.jpg"
                                  << "a.b"
                                  << ".jpg";
        // A dot with nothing before it starts no extension, so the whole name is the stem.
        QTest::newRow("bare extension") << ".jpg"
                                        << ".jpg"
                                        << "";
        // The last dot has just another dot before it, which is no stem either. In "..a.png"
        // below, the "a" before the last dot is enough to make ".png" an extension.
        QTest::newRow("dots then extension") << "..jpg"
                                             << "..jpg"
                                             << "";
        QTest::newRow("hidden with stem") << ".a.jpg"
                                          << ".a"
                                          << ".jpg";
        QTest::newRow("dots before stem") << "..a.png"
                                          << "..a"
                                          << ".png";
        QTest::newRow("blank stem") << " .jpeg"
                                    << " "
                                    << ".jpeg";
        QTest::newRow("no dot") << "jpg"
                                << "jpg"
                                << "";
        // The lone dot goes to the extension rather than being dropped, so that joining the two
        // parts gives "a." again.
        QTest::newRow("trailing dot") << "a."
                                      << "a"
                                      << ".";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }
    void split()
    {
        QFETCH(QString, name);
        QFETCH(QString, stem);
        QFETCH(QString, extension);
        const kepo::NameParts p = kepo::split_extension(name);
        QCOMPARE(p.stem, stem);
        QCOMPARE(p.extension, extension);
        // The bytes of the name cut at the same place.
        QCOMPARE(kepo::native_extension(QFile::encodeName(name)), QFile::encodeName(extension));
        // No character may be lost or doubled by the cut, whatever the row: a new stem put before
        // the old extension then keeps the file's type.
        QCOMPARE(p.stem + p.extension, name);
    }

    void stays_in_folder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("stays");
        QTest::newRow("plain") << "holiday.jpg" << true;
        QTest::newRow("blanks") << "   .jpg" << true;
        // Two leading dots lead to the parent folder only when they are a whole path component;
        // here they begin an ordinary name.
        QTest::newRow("dot plus extension") << "..jpg" << true;
        QTest::newRow("dotdot plus extension") << "...jpg" << true;
        QTest::newRow("parent") << "../a.jpg" << false;
        QTest::newRow("subfolder") << "sub/a.jpg" << false;
        QTest::newRow("absolute") << "/tmp/a.jpg" << false;
        // Built from pieces because a plain literal would end at the NUL. A system call would stop
        // there too and see the name "a" instead of the one given.
        QTest::newRow("nul") << QString("a") + QChar(0) + QString("b.jpg") << false;
    }
    void stays_in_folder()
    {
        QFETCH(QString, name);
        QFETCH(bool, stays);
        QCOMPARE(kepo::stays_in_folder(name), stays);
    }

    // Both ways of renaming must keep the same promises.
    void renames_data()
    {
        // Three more tests call this function for their own rows, so a row added here runs in them
        // as well, and each must fetch the column under this name.
        QTest::addColumn<bool>("byLink");
        QTest::newRow("atomic") << false;
        QTest::newRow("by link") << true;
    }
    void renames()
    {
        QFETCH(bool, byLink);
        QVERIFY(kepotest::write_file(at("photo.JPG"), "pixels"));
        const kepo::FileOpResult r = rename(byLink, at("photo.JPG"), at("holiday.JPG"));
        QVERIFY2(r.ok, qPrintable(r.error));
        // Comparing the whole listing also catches an old name that is still there or a helper
        // file left behind.
        QCOMPARE(entries(), QStringList{"holiday.JPG"});
        QCOMPARE(kepotest::read_file(at("holiday.JPG")), QByteArray("pixels"));
    }

    void never_replaces_data() { renames_data(); }
    void never_replaces()
    {
        QFETCH(bool, byLink);
        QVERIFY(kepotest::write_file(at("a.jpg"), "A"));
        QVERIFY(kepotest::write_file(at("b.jpg"), "B"));
        const kepo::FileOpResult r = rename(byLink, at("a.jpg"), at("b.jpg"));
        QVERIFY(!r.ok);
        // The message is compared word for word, so a change of its wording has to be made here
        // too.
        QCOMPARE(r.error, QStringLiteral("esiste già un file con questo nome"));
        // The two files differ in content, so an overwritten or swapped file would show in one of
        // these two reads.
        QCOMPARE(kepotest::read_file(at("a.jpg")), QByteArray("A"));
        QCOMPARE(kepotest::read_file(at("b.jpg")), QByteArray("B"));
    }

    // A dangling link holds the name: it is neither replaced nor written through.
    void dangling_link_is_a_taken_name_data() { renames_data(); }
    void dangling_link_is_a_taken_name()
    {
        QFETCH(bool, byLink);
        QVERIFY(kepotest::write_file(at("a.jpg"), "A"));
        // target.jpg is never created. A check that follows links would find nothing at b.jpg and
        // take the name for free.
        QVERIFY(::symlink(QFile::encodeName(at("target.jpg")).constData(), QFile::encodeName(at("b.jpg")).constData())
                == 0);
        QVERIFY(!rename(byLink, at("a.jpg"), at("b.jpg")).ok);
        QCOMPARE(kepotest::read_file(at("a.jpg")), QByteArray("A"));
        QVERIFY(QFileInfo(at("b.jpg")).isSymLink());
        // Writing through the link would have created this file.
        QVERIFY(!QFileInfo::exists(at("target.jpg")));
    }

    void vanished_file_data() { renames_data(); }
    void vanished_file()
    {
        QFETCH(bool, byLink);
        // init() left the folder empty, so the source is missing from the start.
        const kepo::FileOpResult r = rename(byLink, at("gone.jpg"), at("new.jpg"));
        QVERIFY(!r.ok);
        QCOMPARE(r.error, QStringLiteral("il file o la cartella non esiste"));
        QVERIFY(entries().isEmpty());
    }

    void same_name_keeps_the_file()
    {
        QVERIFY(kepotest::write_file(at("a.jpg"), "A"));
        // Source and target being the same path counts as success, although the name is taken by
        // the file itself.
        QVERIFY(kepo::rename_no_replace(at("a.jpg"), at("a.jpg")).ok);
        QCOMPARE(kepotest::read_file(at("a.jpg")), QByteArray("A"));
        // Equal paths alone are not enough for success: the file must exist.
        QVERIFY(!kepo::rename_no_replace(at("gone.jpg"), at("gone.jpg")).ok);
    }

    // A hard link is another name of the same file, still a taken name;
    // renaming onto it must not drop either name.
    void hard_link_is_a_taken_name()
    {
        QVERIFY(kepotest::write_file(at("a.jpg"), "A"));
        QVERIFY(::link(QFile::encodeName(at("a.jpg")).constData(), QFile::encodeName(at("b.jpg")).constData()) == 0);
        // POSIX rename() reports success and does nothing when both names belong to one file, so
        // the result has to be checked as well as the listing.
        QVERIFY(!kepo::rename_no_replace(at("a.jpg"), at("b.jpg")).ok);
        QVERIFY(!kepo::rename_by_link(at("a.jpg"), at("b.jpg")).ok);
        // The extra parentheses keep the preprocessor from splitting the list into two macro
        // arguments at its comma.
        QCOMPARE(entries(), (QStringList{"a.jpg", "b.jpg"}));
    }

    void access_refused()
    {
        if (::geteuid() == 0)
            QSKIP("permissions do not stop root");
        QVERIFY(QDir(m_dir.path()).mkdir("ro"));
        QVERIFY(kepotest::write_file(at("ro/a.jpg"), "A"));
        // Read and search permission let a.jpg be found, but changing a name needs write
        // permission on the folder that holds it.
        QVERIFY(QFile::setPermissions(at("ro"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const kepo::FileOpResult r = kepo::rename_no_replace(at("ro/a.jpg"), at("ro/b.jpg"));
        // Write permission comes back before the checks, since a failed one leaves the function at
        // once and the file could then not be removed from the folder.
        QFile::setPermissions(at("ro"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(!r.ok);
        QCOMPARE(r.error, QStringLiteral("permesso negato"));
        QVERIFY(QFileInfo::exists(at("ro/a.jpg")));
        QVERIFY(!QFileInfo::exists(at("ro/b.jpg")));
    }

    // Names as bytes that are not valid UTF-8: the extension is cut from the
    // bytes, and both ways of renaming reach the file and never replace.
    void native_extension_of_undecodable_names()
    {
        QCOMPARE(kepo::native_extension("caf\xe9.jpg"), QByteArray(".jpg"));
        // The extension may itself hold bytes that do not decode; they are returned as they are.
        QCOMPARE(kepo::native_extension("\xe9.\xe8"), QByteArray(".\xe8"));
        // The same rule as for ".jpg" in split_data(): a leading dot starts no extension.
        QCOMPARE(kepo::native_extension(".\xe9"), QByteArray());
    }
    void native_paths_data()
    {
        QTest::addColumn<bool>("byLink");
        QTest::newRow("no-replace rename") << false;
        QTest::newRow("by link") << true;
    }
    void native_paths()
    {
        QFETCH(bool, byLink);
        // From here on names are appended as bytes and do not pass through QString, which would
        // turn a lone \xe9 into a replacement character.
        const QByteArray d = QFile::encodeName(m_dir.path()) + '/';
        // Uses stdio because it takes the path as bytes, where QFile wants a QString.
        const auto write = [](const QByteArray &path, const QByteArray &data) {
            FILE *f = std::fopen(path.constData(), "wb");
            QVERIFY(f);
            QCOMPARE(std::fwrite(data.constData(), 1, size_t(data.size()), f), size_t(data.size()));
            std::fclose(f);
        };
        write(d + "caf\xe9.jpg", "first");
        write(d + "taken\xe8.jpg", "second");
        const auto renameNative = [byLink](const QByteArray &from, const QByteArray &to) {
            return byLink ? kepo::rename_by_link(from, to) : kepo::rename_no_replace(from, to);
        };
        // The refused rename comes first, as it needs the source still under its old name; the one
        // after it moves that file away.
        QVERIFY(!renameNative(d + "caf\xe9.jpg", d + "taken\xe8.jpg").ok);
        QVERIFY(renameNative(d + "caf\xe9.jpg", d + "new\xe9.jpg").ok);
        QCOMPARE(::access((d + "caf\xe9.jpg").constData(), F_OK), -1);
        QFile moved;
        FILE *f = std::fopen((d + "new\xe9.jpg").constData(), "rb");
        QVERIFY(f);
        // A QFile opened on a FILE pointer does not close it by default, hence the separate
        // fclose() after close().
        QVERIFY(moved.open(f, QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), QByteArray("first"));
        moved.close();
        std::fclose(f);
        FILE *g = std::fopen((d + "taken\xe8.jpg").constData(), "rb");
        QVERIFY(g);
        // Zeroed and longer than the six bytes read, so the text is still terminated when it
        // becomes a QByteArray below.
        char buf[16] = {};
        QCOMPARE(std::fread(buf, 1, sizeof buf, g), size_t(6));
        std::fclose(g);
        QCOMPARE(QByteArray(buf), QByteArray("second"));
        // QDir cannot remove these names.
        QCOMPARE(::unlink((d + "new\xe9.jpg").constData()), 0);
        QCOMPARE(::unlink((d + "taken\xe8.jpg").constData()), 0);
    }
};

KEPO_TEST_MAIN(TestFileRename)
#include "test_filerename.moc"
