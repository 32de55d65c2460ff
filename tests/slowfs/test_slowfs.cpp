// The tests' own slow medium: its link's speed, held reads, its counts and
// its end. Times are checked from below only: a loaded machine is slower.
#include "support/KepoTest.h"
#include "support/SlowFs.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using kepotest::SlowFs;

namespace {

QByteArray pattern(int size, char seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char(seed + i * 7 + (i >> 9));
    return b;
}

// Reads `length` bytes at `offset` with plain calls; empty on an error.
QByteArray read_part(const QString &file, qint64 offset, qint64 length)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray out(int(length), Qt::Uninitialized);
    qint64 got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd, out.data() + got, size_t(length - got), off_t(offset + got));
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    out.resize(int(got));
    return got == length ? out : QByteArray();
}

QByteArray read_whole(const QString &file) { return read_part(file, 0, QFileInfo(file).size()); }

bool process_alive(qint64 pid) { return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH); }

bool mounted_at(const QString &path)
{
    const QByteArray table = kepotest::read_file(QStringLiteral("/proc/self/mountinfo"));
    return table.contains(" " + QFile::encodeName(path) + " ");
}

} // namespace

class TestSlowFs : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_src;
    QByteArray m_a = pattern(1 << 20, 'a'), m_b = pattern(1 << 20, 'b');

private slots:
    void initTestCase()
    {
        QVERIFY(kepotest::write_file(m_src.filePath("a.jpg"), m_a));
        QVERIFY(kepotest::write_file(m_src.filePath("b.jpg"), m_b));
    }

    // One reader alone, then two at once: the link carries its bytes per
    // second in all, shared, never more.
    void link_is_slow_and_shared()
    {
        const double bps = 8e6;
        SlowFs fs(m_src.path(), {0, bps});
        KEPO_REQUIRE_SLOWFS(fs);
        QElapsedTimer t;
        t.start();
        QCOMPARE(read_whole(fs.file("a.jpg")), m_a);
        QVERIFY2(t.elapsed() >= 0.95 * 1000.0 * m_a.size() / bps, qPrintable(QString::number(t.elapsed())));

        QByteArray a, b;
        t.restart();
        std::thread other([&] { b = read_whole(fs.file("b.jpg")); });
        a = read_whole(fs.file("a.jpg"));
        other.join();
        QCOMPARE(a, m_a);
        QCOMPARE(b, m_b);
        QVERIFY2(t.elapsed() >= 0.95 * 1000.0 * (m_a.size() + m_b.size()) / bps,
                 qPrintable(QString::number(t.elapsed())));
    }

    // Every call waits its round trip, a stat as much as a read; the delay
    // can be changed while mounted.
    void every_call_waits()
    {
        SlowFs fs(m_src.path(), {30, 0, 0});
        KEPO_REQUIRE_SLOWFS(fs);
        struct stat st
        {};
        QElapsedTimer t;
        t.start();
        QCOMPARE(::stat(QFile::encodeName(fs.file("a.jpg")).constData(), &st), 0);
        QCOMPARE(qint64(st.st_size), qint64(m_a.size()));
        QVERIFY2(t.elapsed() >= 30, qPrintable(QString::number(t.elapsed())));
        const SlowFs::Stats s = fs.stats();
        QVERIFY(s.ok);
        QVERIFY(s.calls >= 1);
        QVERIFY(s.callers.value(SlowFs::thread_id()).calls >= 1);
        QVERIFY(s.callers.value(SlowFs::thread_id()).ms >= 29.0);

        QVERIFY(fs.setDelay(120));
        t.restart();
        QCOMPARE(::stat(QFile::encodeName(fs.file("b.jpg")).constData(), &st), 0);
        QVERIFY2(t.elapsed() >= 120, qPrintable(QString::number(t.elapsed())));
    }

    void held_reads_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("one file") << "b.jpg";
        QTest::newRow("every file") << "*";
        QTest::newRow("every call") << "stall";
    }

    // A held read never returns until released; with one file held the
    // others are served meanwhile.
    void held_reads()
    {
        QFETCH(QString, how);
        SlowFs fs(m_src.path());
        KEPO_REQUIRE_SLOWFS(fs);
        QVERIFY(how == "stall" ? fs.stall(true) : fs.hang(how));
        std::atomic<bool> done{false};
        QByteArray got;
        std::thread reader([&] {
            got = read_whole(fs.file("b.jpg"));
            done = true;
        });
        QVERIFY(fs.waitBlocked(1));
        QVERIFY(!done);
        QCOMPARE(fs.stats().blocked, 1);
        if (how == "b.jpg")
            QCOMPARE(read_whole(fs.file("a.jpg")), m_a);
        QVERIFY(!done);
        QVERIFY(how == "stall" ? fs.stall(false) : fs.release(how));
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        reader.join();
        QCOMPARE(got, m_b);
        QCOMPARE(fs.stats().blocked, 0);
    }

    // With direct I/O the medium sees exactly the bytes asked for; through
    // the page cache a whole file is read once per open (every open is cold).
    void byte_counts_are_exact()
    {
        SlowFs::Options o;
        o.directIo = true;
        SlowFs fs(m_src.path(), o);
        KEPO_REQUIRE_SLOWFS(fs);
        QCOMPARE(read_part(fs.file("a.jpg"), 0, 100), m_a.left(100));
        QCOMPARE(read_part(fs.file("a.jpg"), 50000, 1000), m_a.mid(50000, 1000));
        SlowFs::Stats s = fs.stats();
        QVERIFY(s.ok);
        QCOMPARE(s.files.value("a.jpg").bytes, 1100);
        QCOMPARE(s.files.value("a.jpg").reads, 2);
        QCOMPARE(s.files.value("a.jpg").end, 51000);
        QCOMPARE(s.files.value("a.jpg").opens, 2);
        QVERIFY(!s.files.contains("b.jpg"));

        QVERIFY(fs.setDirectIo(false));
        QVERIFY(fs.reset());
        QCOMPARE(read_whole(fs.file("b.jpg")), m_b);
        QCOMPARE(read_whole(fs.file("b.jpg")), m_b);
        s = fs.stats();
        QCOMPARE(s.files.value("b.jpg").bytes, 2 * m_b.size());
        QCOMPARE(s.files.value("b.jpg").opens, 2);
        QVERIFY(s.ops.value("read") >= 2);
    }

    // The medium counts the reads of a file under way at once: one reader
    // after another has one, two readers held together two.
    void reads_under_way_are_counted()
    {
        SlowFs::Options o;
        o.directIo = true;
        SlowFs fs(m_src.path(), o);
        KEPO_REQUIRE_SLOWFS(fs);
        QCOMPARE(read_part(fs.file("a.jpg"), 0, 100), m_a.left(100));
        QCOMPARE(read_part(fs.file("a.jpg"), 4096, 100), m_a.mid(4096, 100));
        QCOMPARE(fs.stats().files.value("a.jpg").mostInFlight, 1);

        QVERIFY(fs.hang("b.jpg"));
        QByteArray first, second;
        std::thread one([&] { first = read_part(fs.file("b.jpg"), 0, 100); });
        std::thread two([&] { second = read_part(fs.file("b.jpg"), 8192, 100); });
        QVERIFY(fs.waitBlocked(2));
        QCOMPARE(fs.stats().files.value("b.jpg").mostInFlight, 2);
        // A reset keeps counting the reads still under way.
        QVERIFY(fs.reset());
        QCOMPARE(fs.stats().files.value("b.jpg").mostInFlight, 2);
        QVERIFY(fs.release("b.jpg"));
        one.join();
        two.join();
        QCOMPARE(first, m_b.left(100));
        QCOMPARE(second, m_b.mid(8192, 100));
        QVERIFY(fs.reset());
        QCOMPARE(fs.stats().files.value("b.jpg").mostInFlight, 0);
    }

    // Read-only unless asked; writable, writes and renames reach the source.
    void writes_only_when_writable()
    {
        {
            SlowFs fs(m_src.path());
            KEPO_REQUIRE_SLOWFS(fs);
            const int fd = ::open(QFile::encodeName(fs.file("new.jpg")).constData(), O_WRONLY | O_CREAT, 0644);
            QCOMPARE(fd, -1);
            QCOMPARE(errno, EROFS);
        }
        SlowFs::Options o;
        o.writable = true;
        SlowFs fs(m_src.path(), o);
        KEPO_REQUIRE_SLOWFS(fs);
        QVERIFY(kepotest::write_file(fs.file("new.jpg"), "written"));
        QCOMPARE(kepotest::read_file(m_src.filePath("new.jpg")), QByteArray("written"));
        const QByteArray from = QFile::encodeName(fs.file("new.jpg")), to = QFile::encodeName(fs.file("a.jpg"));
        QCOMPARE(::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE), -1);
        QCOMPARE(errno, EEXIST);
        QVERIFY(QFile::remove(fs.file("new.jpg")));
        QVERIFY(!QFile::exists(m_src.filePath("new.jpg")));
        QCOMPARE(kepotest::read_file(m_src.filePath("a.jpg")), m_a);
    }

    // The end lets a held read go (it fails), ends the process and leaves
    // no mount and no folder; the source stays as it was.
    void unmount_leaves_nothing()
    {
        auto fs = std::make_unique<SlowFs>(m_src.path());
        KEPO_REQUIRE_SLOWFS(*fs);
        const qint64 pid = fs->pid();
        const QString mnt = fs->path();
        QVERIFY(process_alive(pid));
        QVERIFY(mounted_at(mnt));
        QVERIFY(fs->hang());
        std::atomic<bool> done{false};
        QByteArray got = "unset";
        std::thread reader([&] {
            got = read_whole(mnt + "/a.jpg");
            done = true;
        });
        QVERIFY(fs->waitBlocked(1));
        QVERIFY(fs->unmount());
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        reader.join();
        QVERIFY(got.isEmpty());
        QVERIFY(!process_alive(pid));
        QVERIFY(!mounted_at(mnt));
        QVERIFY(!QFileInfo::exists(QFileInfo(mnt).path()));
        fs.reset();
        QCOMPARE(kepotest::read_file(m_src.filePath("a.jpg")), m_a);
        QCOMPARE(kepotest::read_file(m_src.filePath("b.jpg")), m_b);
    }

    // A file left open on the medium makes the mount busy, as `fusermount
    // -u` finds it: the end says so (and a test reaching it so fails).
    void unmount_busy_while_a_file_is_open()
    {
        auto fs = std::make_unique<SlowFs>(m_src.path());
        KEPO_REQUIRE_SLOWFS(*fs);
        const int fd = ::open(QFile::encodeName(fs->file("a.jpg")).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(kepotest::descriptors_under(fs->path()), QStringList{fs->file("a.jpg")});
        QVERIFY(!fs->unmount());
        QVERIFY2(fs->error().contains("busy"), qPrintable(fs->error()));
        ::close(fd);
        QVERIFY(kepotest::descriptors_under(fs->path()).isEmpty());
        QVERIFY(!mounted_at(fs->path()));
    }

    // Its end, busy, is told to whoever made it (the tests' support fails the
    // test that was running; the benchmark has no test to fail).
    void busy_end_is_told_to_its_maker()
    {
        QStringList told;
        auto fs =
            std::make_unique<kepotest::SlowFsMount>(m_src.path(), [&told](const QString &error) { told << error; });
        KEPO_REQUIRE_SLOWFS(*fs);
        const QString mountpoint = fs->path();
        const int fd = ::open(QFile::encodeName(fs->file("a.jpg")).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        fs.reset();
        ::close(fd);
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains("busy"), qPrintable(told.first()));
        QVERIFY(!mounted_at(mountpoint));

        auto quiet =
            std::make_unique<kepotest::SlowFsMount>(m_src.path(), [&told](const QString &error) { told << error; });
        KEPO_REQUIRE_SLOWFS(*quiet);
        quiet.reset();
        QCOMPARE(told.size(), 1);
    }
};

KEPO_TEST_MAIN(TestSlowFs)
#include "test_slowfs.moc"
