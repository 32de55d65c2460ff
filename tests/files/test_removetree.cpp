// Removing a folder tree without ever following a link.
#include "files/FileOps.h"
#include "support/KepoTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// lstat reads the entry itself, so a dangling link still counts as present here. QFileInfo::exists
// would follow it and answer false, and a link left behind would pass for removed.
bool exists_no_follow(const QString &p)
{
    struct stat st;
    return ::lstat(QFile::encodeName(p).constData(), &st) == 0;
}

// The target is stored as written and need not exist. A relative one is resolved from the folder
// that holds the link.
bool link(const QString &target, const QString &at)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
}

// A folder outside the removed tree, with content that must survive.
void make_outside(const QString &dir)
{
    // mkpath creates dir itself on the way to deep, so both writes find their folder.
    QVERIFY(QDir().mkpath(dir + "/deep"));
    QVERIFY(kepotest::write_file(dir + "/keep.jpg", "outside"));
    QVERIFY(kepotest::write_file(dir + "/deep/keep2.png", "outside2"));
}

// Compares the bytes, so a file emptied or replaced through a link fails as well as a missing one.
void check_outside(const QString &dir)
{
    QCOMPARE(kepotest::read_file(dir + "/keep.jpg"), QByteArray("outside"));
    QCOMPARE(kepotest::read_file(dir + "/deep/keep2.png"), QByteArray("outside2"));
}

// Clears the immutable attribute again whatever the test's outcome.
struct Immutable
{
    QString path;
    bool set = false;
    // QProcess::execute gives a negative value if the program cannot start or crashes, and else
    // its exit code. A missing chattr or a refused attribute therefore leaves set false.
    explicit Immutable(const QString &p) : path(p) { set = QProcess::execute("chattr", {"+i", path}) == 0; }
    ~Immutable()
    {
        // Runs before the QTemporaryDir declared ahead of it goes, so the temporary folder can
        // still be deleted afterwards.
        if (set)
            QProcess::execute("chattr", {"-i", path});
    }
};

} // namespace

// Each test builds a small tree in its own QTemporaryDir, calls kepo::remove_tree on it once, and
// then checks both the result and the disk. Success must come with an empty error and no entry
// left at the path. Failure must name the entry that caused it and leave the rest of the tree as
// far gone as possible. Presence is checked with exists_no_follow, since links are part of what is
// removed.
class TestRemoveTree : public QObject
{
    Q_OBJECT
private slots:
    void removes_whole_tree()
    {
        QTemporaryDir tmp;
        const QString f = tmp.path() + "/KEPO_Temp";
        QVERIFY(QDir().mkpath(f + "/a/b/c"));
        QVERIFY(QDir().mkpath(f + "/empty"));
        QVERIFY(kepotest::write_file(f + "/x.jpg", "1"));
        QVERIFY(kepotest::write_file(f + "/.hidden", "2"));
        QVERIFY(kepotest::write_file(f + "/a/b/c/y.png", "3"));
        // Opening a fifo for reading waits for a writer, so a removal that opened each entry would
        // hang here.
        QVERIFY(::mkfifo(QFile::encodeName(f + "/a/fifo").constData(), 0600) == 0);
        // Without write permission on b, an ordinary user cannot unlink c inside it until the mode
        // is changed.
        QVERIFY(::chmod(QFile::encodeName(f + "/a/b").constData(), 0500) == 0);

        const kepo::FileOpResult r = kepo::remove_tree(f);
        QVERIFY2(r.ok, qPrintable(r.error));
        QVERIFY(r.error.isEmpty());
        QVERIFY(!exists_no_follow(f));
        QVERIFY(QFileInfo(tmp.path()).isDir());
    }

    void links_inside_are_removed_as_links()
    {
        QTemporaryDir tmp;
        const QString outside = tmp.path() + "/outside";
        make_outside(outside);
        const QString f = tmp.path() + "/KEPO_Temp";
        QVERIFY(QDir().mkpath(f + "/sub"));
        QVERIFY(link(outside, f + "/to_dir"));
        // With the trailing slash the target can only resolve to a folder, yet the entry is still
        // a plain link to unlink.
        QVERIFY(link(outside + "/", f + "/sub/to_dir_slash"));
        QVERIFY(link(outside + "/keep.jpg", f + "/to_file.jpg"));
        QVERIFY(link(tmp.path() + "/nothing", f + "/dangling"));
        // From f/sub this leads back to f, so a walk that followed it would go round in the tree
        // being removed.
        QVERIFY(link("..", f + "/sub/up"));

        const kepo::FileOpResult r = kepo::remove_tree(f);
        QVERIFY2(r.ok, qPrintable(r.error));
        QVERIFY(!exists_no_follow(f));
        check_outside(outside);
        QVERIFY(QFileInfo(tmp.path()).isDir());
    }

    void folder_itself_a_link_removes_only_the_link()
    {
        QTemporaryDir tmp;
        const QString outside = tmp.path() + "/real";
        make_outside(outside);
        const QString f = tmp.path() + "/KEPO_Temp";
        QVERIFY(link(outside, f));

        const kepo::FileOpResult r = kepo::remove_tree(f);
        QVERIFY2(r.ok, qPrintable(r.error));
        QVERIFY(!exists_no_follow(f));
        check_outside(outside);
    }

    void nothing_to_remove_is_a_failure_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("vanished") << "vanished";
        QTest::newRow("plain file") << "file";
        QTest::newRow("parent vanished") << "parent";
    }
    void nothing_to_remove_is_a_failure()
    {
        QFETCH(QString, kind);
        QTemporaryDir tmp;
        QString f = tmp.path() + "/KEPO_Temp";
        if (kind == "file")
            QVERIFY(kepotest::write_file(f, "not a folder"));
        // Here even the folder above is missing. The "vanished" case needs no setup, as f has not
        // been created.
        if (kind == "parent")
            f = tmp.path() + "/gone/KEPO_Temp";

        const kepo::FileOpResult r = kepo::remove_tree(f);
        QVERIFY(!r.ok);
        QVERIFY2(r.error.startsWith(f + ": "), qPrintable(r.error));
        // The path and ": " take f.size() + 2 characters, so anything longer means a reason
        // follows.
        QVERIFY(r.error.size() > f.size() + 2);
        if (kind == "file")
            QCOMPARE(kepotest::read_file(f), QByteArray("not a folder"));
    }

    void undeletable_entry_reported_rest_removed()
    {
        QTemporaryDir tmp;
        const QString f = tmp.path() + "/KEPO_Temp";
        QVERIFY(QDir().mkpath(f + "/sub"));
        QVERIFY(QDir().mkpath(f + "/other"));
        QVERIFY(kepotest::write_file(f + "/sub/locked.jpg", "L"));
        QVERIFY(kepotest::write_file(f + "/sub/free.jpg", "F"));
        QVERIFY(kepotest::write_file(f + "/other/free2.jpg", "F"));
        QVERIFY(kepotest::write_file(f + "/top.jpg", "T"));
        // An immutable file cannot be unlinked, even by root, which makes the failure certain
        // whoever runs the test.
        Immutable lock(f + "/sub/locked.jpg");
        if (!lock.set)
            QSKIP("chattr +i is not available on this file system");

        const kepo::FileOpResult r = kepo::remove_tree(f);
        QVERIFY(!r.ok);
        QVERIFY2(r.error.startsWith(f + "/sub/locked.jpg: "), qPrintable(r.error));
        QVERIFY2(!r.error.contains('\n'), qPrintable(r.error)); // the folders holding it are not listed too
        QCOMPARE(kepotest::read_file(f + "/sub/locked.jpg"), QByteArray("L"));
        QVERIFY(!exists_no_follow(f + "/sub/free.jpg"));
        QVERIFY(!exists_no_follow(f + "/other"));
        QVERIFY(!exists_no_follow(f + "/top.jpg"));
    }

    void many_failures_are_summarised()
    {
        QTemporaryDir tmp;
        const QString f = tmp.path() + "/KEPO_Temp";
        QVERIFY(QDir().mkpath(f));
        // Held by pointer because Immutable would be copied when the vector grows, and destroying
        // the old copy would clear the attribute too early.
        std::vector<std::unique_ptr<Immutable>> locks;
        for (int i = 0; i < 12; ++i) {
            const QString p = f + QStringLiteral("/f%1.jpg").arg(i);
            QVERIFY(kepotest::write_file(p, "x"));
            locks.push_back(std::make_unique<Immutable>(p));
            if (!locks.back()->set)
                QSKIP("chattr +i is not available on this file system");
        }
        const kepo::FileOpResult r = kepo::remove_tree(f);
        QVERIFY(!r.ok);
        // Twelve failures give ten named lines and the closing "(e altri 2)": eleven lines, so ten
        // line breaks.
        QCOMPARE(r.error.count('\n'), 10);
        QVERIFY2(r.error.endsWith("(e altri 2)"), qPrintable(r.error));
        QCOMPARE(QDir(f).entryList(QDir::Files).size(), 12);
    }
};

KEPO_TEST_MAIN(TestRemoveTree)
#include "test_removetree.moc"
