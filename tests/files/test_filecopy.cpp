// The safe copy into the collection folder, on real files.
#include "files/FileOps.h"
#include "support/KepoTest.h"
#include "support/SlowFs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

namespace {

QByteArray enc(const QString &p) { return QFile::encodeName(p); }

mode_t mode_of(const QString &p)
{
    struct stat st;
    return ::stat(enc(p).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

// Names in `folder` other than the expected ones: left-over temporary files.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// `size` bytes of a pattern with no run of equal ones.
QByteArray patterned(int size, int step, int every)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < b.size(); ++i)
        b[i] = char(i * step + i / every);
    return b;
}

// A copy from the slow medium on a thread of its own, its read held there
// (fs.hang) until finish(), which lets every held read go and waits for the
// copy's result; the destructor does it where a check failed first.
class HeldCopy
{
public:
    HeldCopy(kepotest::SlowFs &fs, std::function<kepo::CopyResult()> copy)
        : m_fs(fs), m_thread([this, copy] { m_result = copy(); })
    {}
    ~HeldCopy() { finish(); }
    kepo::CopyResult finish()
    {
        m_fs.release();
        if (m_thread.joinable())
            m_thread.join();
        return m_result;
    }

private:
    kepotest::SlowFs &m_fs;
    kepo::CopyResult m_result;
    std::thread m_thread;
};

} // namespace

class TestFileCopy : public QObject
{
    Q_OBJECT
    QTemporaryDir *tmp = nullptr;
    QString src, dst; // a source folder and the collection folder

private slots:
    void init()
    {
        tmp = new QTemporaryDir;
        src = tmp->path() + "/src";
        dst = tmp->path() + "/KEPO_Temp";
        QVERIFY(QDir().mkdir(src));
        QVERIFY(QDir().mkdir(dst));
    }
    void cleanup()
    {
        ::chmod(enc(dst).constData(), 0755);
        delete tmp;
    }

    void copies_content_and_permission_bits_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("0640") << 0640;
        QTest::newRow("0755") << 0755;
        QTest::newRow("0600") << 0600;
    }
    void copies_content_and_permission_bits()
    {
        QFETCH(int, mode);
        const QString s = src + "/a.jpg";
        QVERIFY(kepotest::write_file(s, "image bytes"));
        QCOMPARE(::chmod(enc(s).constData(), mode_t(mode)), 0);
        struct utimbuf old = {946684800, 946684800}; // year 2000
        QCOMPARE(::utime(enc(s).constData(), &old), 0);

        const kepo::CopyResult r = kepo::copy_replacing(s, dst + "/a.jpg");
        QCOMPARE(int(r.status), int(kepo::CopyStatus::Copied));
        QCOMPARE(kepotest::read_file(dst + "/a.jpg"), QByteArray("image bytes"));
        QCOMPARE(int(mode_of(dst + "/a.jpg")), mode);
        QVERIFY(QFileInfo(dst + "/a.jpg").lastModified().date().year() > 2000); // time stamps not copied
        QCOMPARE(entries(dst), QStringList{"a.jpg"});
    }

    void replaces_same_name()
    {
        QVERIFY(kepotest::write_file(dst + "/a.jpg", "earlier copy, longer than the new one"));
        QVERIFY(kepotest::write_file(src + "/a.jpg", "newer"));
        QCOMPARE(int(kepo::copy_replacing(src + "/a.jpg", dst + "/a.jpg").status), int(kepo::CopyStatus::Copied));
        QCOMPARE(kepotest::read_file(dst + "/a.jpg"), QByteArray("newer"));
        QCOMPARE(entries(dst), QStringList{"a.jpg"});
    }

    void link_at_target_is_replaced_not_written_through()
    {
        const QString elsewhere = tmp->path() + "/elsewhere.jpg";
        QVERIFY(kepotest::write_file(elsewhere, "must stay"));
        QCOMPARE(::symlink(enc(elsewhere).constData(), enc(dst + "/a.jpg").constData()), 0);
        QVERIFY(kepotest::write_file(src + "/a.jpg", "new"));
        QCOMPARE(int(kepo::copy_replacing(src + "/a.jpg", dst + "/a.jpg").status), int(kepo::CopyStatus::Copied));
        QVERIFY(!QFileInfo(dst + "/a.jpg").isSymLink());
        QCOMPARE(kepotest::read_file(dst + "/a.jpg"), QByteArray("new"));
        QCOMPARE(kepotest::read_file(elsewhere), QByteArray("must stay"));
    }

    void same_file_is_left_alone_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("same path") << "path";
        QTest::newRow("target links to source") << "symlink";
        QTest::newRow("hard link") << "hardlink";
        QTest::newRow("source links to target") << "source link";
    }
    void same_file_is_left_alone()
    {
        QFETCH(QString, how);
        const QString t = dst + "/a.jpg";
        QString s = t;
        if (how == "path") {
            QVERIFY(kepotest::write_file(t, "the only copy"));
        } else if (how == "symlink") {
            s = src + "/a.jpg";
            QVERIFY(kepotest::write_file(s, "the only copy"));
            QCOMPARE(::symlink(enc(s).constData(), enc(t).constData()), 0);
        } else if (how == "hardlink") {
            s = src + "/a.jpg";
            QVERIFY(kepotest::write_file(s, "the only copy"));
            QCOMPARE(::link(enc(s).constData(), enc(t).constData()), 0);
        } else {
            s = src + "/a.jpg";
            QVERIFY(kepotest::write_file(t, "the only copy"));
            QCOMPARE(::symlink(enc(t).constData(), enc(s).constData()), 0);
        }
        const QStringList before = entries(dst);
        QCOMPARE(int(kepo::copy_replacing(s, t).status), int(kepo::CopyStatus::SameFile));
        QCOMPARE(kepotest::read_file(s), QByteArray("the only copy"));
        QCOMPARE(kepotest::read_file(t), QByteArray("the only copy"));
        QCOMPARE(entries(dst), before);
    }

    void failures_leave_everything_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("vanished source") << "vanished";
        QTest::newRow("source is a folder") << "folder";
        QTest::newRow("source is a fifo") << "fifo";
        QTest::newRow("target name is a folder") << "target folder";
    }
    void failures_leave_everything()
    {
        QFETCH(QString, how);
        const QString s = src + "/a.jpg";
        QString t = dst + "/a.jpg";
        QVERIFY(kepotest::write_file(dst + "/keep.jpg", "earlier"));
        if (how == "vanished") {
            QVERIFY(kepotest::write_file(t, "earlier copy"));
        } else if (how == "folder") {
            QVERIFY(QDir().mkdir(s));
            QVERIFY(kepotest::write_file(t, "earlier copy"));
        } else if (how == "fifo") {
            QCOMPARE(::mkfifo(enc(s).constData(), 0644), 0); // would block a plain open
            QVERIFY(kepotest::write_file(t, "earlier copy"));
        } else {
            QVERIFY(kepotest::write_file(s, "data"));
            QVERIFY(QDir().mkdir(t)); // the copy is complete, then cannot take the name
        }
        const QStringList before = entries(dst);
        const kepo::CopyResult r = kepo::copy_replacing(s, t);
        QCOMPARE(int(r.status), int(kepo::CopyStatus::Failed));
        QVERIFY(!r.error.isEmpty());
        QCOMPARE(entries(dst), before); // no partial file left
        QCOMPARE(kepotest::read_file(dst + "/keep.jpg"), QByteArray("earlier"));
        if (how != "target folder")
            QCOMPARE(kepotest::read_file(t), QByteArray("earlier copy"));
    }

    void missing_target_folder_is_not_created()
    {
        QVERIFY(kepotest::write_file(src + "/a.jpg", "data"));
        QVERIFY(QDir(dst).removeRecursively());
        const kepo::CopyResult r = kepo::copy_replacing(src + "/a.jpg", dst + "/a.jpg");
        QCOMPARE(int(r.status), int(kepo::CopyStatus::Failed));
        QVERIFY(r.error.contains("non esiste"));
        QVERIFY(!QFileInfo::exists(dst));
    }

    void read_only_target_folder()
    {
        if (::geteuid() == 0)
            QSKIP("running as root: permission bits do not stop root from writing");
        QVERIFY(kepotest::write_file(src + "/a.jpg", "new"));
        QVERIFY(kepotest::write_file(dst + "/a.jpg", "earlier copy"));
        QCOMPARE(::chmod(enc(dst).constData(), 0555), 0);
        const kepo::CopyResult r = kepo::copy_replacing(src + "/a.jpg", dst + "/a.jpg");
        QCOMPARE(int(r.status), int(kepo::CopyStatus::Failed));
        QVERIFY(r.error.contains("permesso negato"));
        QCOMPARE(kepotest::read_file(dst + "/a.jpg"), QByteArray("earlier copy"));
        QCOMPARE(entries(dst), QStringList{"a.jpg"});
    }

    void larger_than_one_buffer()
    {
        QByteArray data(3 * 1024 * 1024 + 17, '\0');
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(i * 31 + i / 7);
        QVERIFY(kepotest::write_file(src + "/big.png", data));
        QCOMPARE(int(kepo::copy_replacing(src + "/big.png", dst + "/big.png").status), int(kepo::CopyStatus::Copied));
        QCOMPARE(kepotest::read_file(dst + "/big.png"), data);
    }

    // A source written to while it is copied is not saved, since what was
    // read may be half old, half new: the copy's reads are held on a medium
    // of the tests' own while the file is rewritten beneath them.
    void source_changed_during_the_copy_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("left alone") << "unchanged";
        QTest::newRow("rewritten longer") << "longer";
        QTest::newRow("rewritten, size and modification time kept") << "same size and time";
    }
    void source_changed_during_the_copy()
    {
        QFETCH(QString, how);
        const QByteArray old = patterned(2 * 1024 * 1024 + 5, 7, 5);
        const QString s = src + "/a.jpg";
        const QByteArray native = enc(s);
        QVERIFY(kepotest::write_file(s, old));
        QVERIFY(kepotest::write_file(dst + "/a.jpg", "earlier copy"));
        kepotest::SlowFs::Options options;
        options.attrTimeout = 0; // every stat of the file reaches it
        kepotest::SlowFs fs(src, options);
        KEPO_REQUIRE_SLOWFS(fs);

        QVERIFY(fs.hang("a.jpg"));
        HeldCopy copy(fs, [&] { return kepo::copy_replacing(fs.file("a.jpg"), dst + "/a.jpg"); });
        QVERIFY(fs.waitBlocked(1));
        struct stat before;
        QCOMPARE(::stat(native.constData(), &before), 0);
        if (how != "unchanged") {
            QByteArray data = old;
            data[0] = char(~data[0]);
            if (how == "longer")
                data += "more";
            QVERIFY(kepotest::write_file(s, data));
        }
        if (how == "same size and time") {
            // The change time moves past the one seen as the copy began (the
            // clock behind it may be coarser than a write).
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            struct stat now;
            QTRY_VERIFY(
                ::utimensat(AT_FDCWD, native.constData(), times, 0) == 0 && ::stat(native.constData(), &now) == 0
                && (now.st_ctim.tv_sec != before.st_ctim.tv_sec || now.st_ctim.tv_nsec != before.st_ctim.tv_nsec));
            QCOMPARE(qint64(now.st_size), qint64(before.st_size));
            QCOMPARE(now.st_mtim.tv_sec, before.st_mtim.tv_sec);
            QCOMPARE(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        }
        const kepo::CopyResult r = copy.finish();

        if (how == "unchanged") {
            QCOMPARE(int(r.status), int(kepo::CopyStatus::Copied));
            QCOMPARE(kepotest::read_file(dst + "/a.jpg"), old);
        } else {
            QCOMPARE(int(r.status), int(kepo::CopyStatus::Failed));
            QCOMPARE(r.error, QStringLiteral("lettura dell'originale: il file è stato modificato durante la copia"));
            QCOMPARE(kepotest::read_file(dst + "/a.jpg"), QByteArray("earlier copy"));
        }
        QCOMPARE(entries(dst), QStringList{"a.jpg"}); // no temporary copy left
    }

    // A copy given up part way, its read held on the tests' own medium while
    // the stop is set, leaves the target as it was and nothing of itself once
    // the read returns; a copy left to end sets the flag itself before it
    // replaces the target, so a later stop finds it past stopping.
    void stopped_part_way_data()
    {
        QTest::addColumn<bool>("earlier");
        QTest::addColumn<bool>("stopped");
        QTest::newRow("stopped, over an earlier copy") << true << true;
        QTest::newRow("stopped, no earlier copy") << false << true;
        QTest::newRow("left to end") << true << false;
    }
    void stopped_part_way()
    {
        QFETCH(bool, earlier);
        QFETCH(bool, stopped);
        const QByteArray data = patterned(3 * 1024 * 1024 + 5, 13, 3);
        QVERIFY(kepotest::write_file(src + "/a.jpg", data));
        if (earlier)
            QVERIFY(kepotest::write_file(dst + "/a.jpg", "earlier copy"));
        kepotest::SlowFs fs(src);
        KEPO_REQUIRE_SLOWFS(fs);

        QVERIFY(fs.hang("a.jpg"));
        std::atomic<bool> stop{false};
        std::atomic<qint64> copied{0};
        HeldCopy copy(fs,
                      [&] { return kepo::copy_replacing(enc(fs.file("a.jpg")), enc(dst + "/a.jpg"), &copied, &stop); });
        QVERIFY(fs.waitBlocked(1));
        if (stopped)
            QVERIFY(!stop.exchange(true));
        const kepo::CopyResult r = copy.finish();

        if (stopped) {
            QCOMPARE(int(r.status), int(kepo::CopyStatus::Failed));
            QCOMPARE(r.error, QStringLiteral("copia interrotta"));
            QVERIFY(copied.load() < data.size());
            if (earlier)
                QCOMPARE(kepotest::read_file(dst + "/a.jpg"), QByteArray("earlier copy"));
            QCOMPARE(entries(dst), earlier ? QStringList{"a.jpg"} : QStringList{});
        } else {
            QCOMPARE(int(r.status), int(kepo::CopyStatus::Copied));
            QVERIFY(stop.exchange(true)); // past stopping
            QCOMPARE(kepotest::read_file(dst + "/a.jpg"), data);
            QCOMPARE(entries(dst), QStringList{"a.jpg"});
        }
        KEPO_VERIFY_NO_DESCRIPTOR_UNDER(fs.path());
        QVERIFY(fs.unmount());
    }

    // A name that is not valid UTF-8 is copied under the same bytes, over an
    // earlier copy of that name; copying the copy onto itself does nothing.
    void native_names()
    {
        const QByteArray s = enc(src) + "/caf\xe9.jpg", t = enc(dst) + "/caf\xe9.jpg";
        for (const QByteArray &data : {QByteArray("old copy"), QByteArray("new image")}) {
            FILE *f = std::fopen(s.constData(), "wb");
            QVERIFY(f);
            std::fwrite(data.constData(), 1, size_t(data.size()), f);
            std::fclose(f);
            QCOMPARE(int(kepo::copy_replacing(s, t).status), int(kepo::CopyStatus::Copied));
        }
        FILE *f = std::fopen(t.constData(), "rb");
        QVERIFY(f);
        char buf[32] = {};
        const size_t n = std::fread(buf, 1, sizeof buf, f);
        std::fclose(f);
        QCOMPARE(QByteArray(buf, int(n)), QByteArray("new image"));
        QCOMPARE(int(kepo::copy_replacing(t, t).status), int(kepo::CopyStatus::SameFile));
        // QDir does not list such a name; once it is gone nothing is left.
        QCOMPARE(::unlink(t.constData()), 0);
        QCOMPARE(::unlink(s.constData()), 0);
        QCOMPARE(entries(dst), QStringList());
    }
};

KEPO_TEST_MAIN(TestFileCopy)
#include "test_filecopy.moc"
