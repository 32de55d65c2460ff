// Previews decoded ahead while browsing: what is shown stays exactly as
// without them, a changed file is read afresh, and a held key shows the
// previews decoded ahead in turn.
#include "imagelist/ImagePath.h"
#include "imagelist/MainWindow.h"
#include "imagelist/ui.h"
#include "support/KepoTest.h"
#include "support/ListWindowTest.h"
#include "support/PreviewWatch.h"
#include "viewers/QImageViewer2.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QScopeGuard>
#include <QScrollArea>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Shown
{
    QString file;
    QSize window, label, imageSize;
    QImage pixels;
};

Shown shown(const QImageViewer2 *v)
{
    return {v->fileName, v->size(), v->imageLabel->size(), v->imageSize,
            v->imageLabel->pixmap(Qt::ReturnByValue).toImage()};
}

// The same file opened by a viewer of its own, with no cache involved.
Shown direct(const QString &file)
{
    QImageViewer2 v;
    v.open(file);
    return shown(&v);
}

void compare_shown(const Shown &a, const Shown &b)
{
    QCOMPARE(a.file, b.file);
    QCOMPARE(a.window, b.window);
    QCOMPARE(a.label, b.label);
    QCOMPARE(a.imageSize, b.imageSize);
    QCOMPARE(a.pixels.size(), b.pixels.size());
    QVERIFY(a.pixels == b.pixels);
}

} // namespace

class TestPrefetch : public kepotest::ListWindowTest
{
    Q_OBJECT
    // Distinct sizes, so each preview tells which image it shows.
    const QVector<QSize> sizes{{1200, 800}, {700, 1000}, {900, 600}, {640, 480}, {1500, 700}, {800, 800}};
    QMap<QString, QSize> sizeOf; // by entry name

    void list_folder()
    {
        mw = std::make_unique<MainWindow>();
        u = mw->ui_widget;
        list = u->listwidget;
        mw->setGeometry(10, 10, 400, 500);
        mw->show();
        path = folder;
        QVERIFY(kepotest::list_folder(*u, folder));
        list->setFocus();
    }

private slots:
    void initTestCase()
    {
        folder = dir.path() + "/";
        for (int i = 0; i < sizes.size(); ++i) {
            const char *fmt = i % 2 ? "PNG" : "JPG";
            const QString name = QString("%1.%2").arg(char('a' + i)).arg(i % 2 ? "png" : "jpg");
            QVERIFY(kepotest::make_image(folder + name, sizes[i].width(), sizes[i].height(), fmt));
            sizeOf[name] = sizes[i];
        }
    }

    void init() { list_folder(); }
    void cleanup()
    {
        mw.reset();
        kepotest::wait_reading_stage_idle();
        KEPO_VERIFY_NO_DESCRIPTOR_UNDER(dir.path());
    }

    // Every way a preview can come out of the cache gives what a direct open gives.
    void cached_preview_equals_direct_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("key");
        QTest::newRow("down onto a PNG") << 0 << int(Qt::Key_Down);
        QTest::newRow("down onto a JPEG") << 1 << int(Qt::Key_Down);
        QTest::newRow("up onto a JPEG") << 3 << int(Qt::Key_Up);
    }
    void cached_preview_equals_direct()
    {
        QFETCH(int, from);
        QFETCH(int, key);
        list->setCurrentRow(from);
        QVERIFY(u->previews.wait_idle());
        const int hits = u->previews.counts.hits;
        const int fresh = u->previews.counts.fresh;
        QTest::keyClick(list, Qt::Key(key));
        // Decoded ahead: the preview is there when the key has been handled.
        QCOMPARE(u->previews.counts.hits, hits + 1);
        QCOMPARE(u->previews.counts.fresh, fresh);
        const int to = list->currentRow();
        QCOMPARE(to, from + (key == Qt::Key_Down ? 1 : -1));
        compare_shown(shown(u->view2.get()), direct(folder + list->item(to)->text()));
        QCOMPARE(u->view2->pos(), QPoint(434, 76));
    }

    // A file changed since its preview was decoded is decoded afresh, also
    // when the change keeps its size and modification time (an EXIF
    // orientation set in place as `exiftool -P` or `touch -r` leave it).
    void changed_file_is_not_taken_from_the_cache_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QSize>("size");
        QTest::newRow("new content and size") << "b.png"
                                              << "new size" << QSize(333, 555);
        QTest::newRow("turned in place, size and time kept") << "c.jpg"
                                                             << "in place" << QSize(600, 900);
        QTest::newRow("replaced by a turned copy, size and time kept") << "c.jpg"
                                                                       << "replaced" << QSize(600, 900);
    }
    void changed_file_is_not_taken_from_the_cache()
    {
        QFETCH(QString, name);
        QFETCH(QString, how);
        QFETCH(QSize, size);
        const QList<QListWidgetItem *> items = list->findItems(name, Qt::MatchExactly);
        QCOMPARE(items.size(), 1);
        const int row = list->row(items.first());
        QVERIFY(row > 0);
        const QString file = folder + name;
        const QByteArray before = kepotest::read_file(file);
        const auto restore = qScopeGuard([&] { kepotest::write_file(file, before); });
        const QByteArray path = QFile::encodeName(file);
        if (how != "new size")
            QVERIFY(kepotest::write_file(file, kepotest::with_exif_orientation(before, 1)));
        list->setCurrentRow(row - 1);
        QVERIFY(u->previews.wait_idle());
        QVERIFY(u->previews.holds(path));
        struct stat decoded;
        QCOMPARE(::stat(path.constData(), &decoded), 0);
        if (how == "new size") {
            QVERIFY(kepotest::make_image(file, 333, 555, "PNG"));
        } else {
            const QByteArray turned = kepotest::with_exif_orientation(before, 6);
            const QByteArray written = how == "in place" ? path : path + ".new";
            const int fd = ::open(written.constData(), O_WRONLY | O_CREAT, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, turned.constData(), size_t(turned.size())), ssize_t(turned.size()));
            QCOMPARE(::close(fd), 0);
            // The old times back; the change time moves past the one seen at the
            // decode (the clock behind it may be coarser than a write).
            const struct timespec times[2] = {decoded.st_atim, decoded.st_mtim};
            struct stat now;
            QTRY_VERIFY(
                ::utimensat(AT_FDCWD, written.constData(), times, 0) == 0 && ::stat(written.constData(), &now) == 0
                && (now.st_ctim.tv_sec != decoded.st_ctim.tv_sec || now.st_ctim.tv_nsec != decoded.st_ctim.tv_nsec));
            if (how == "replaced")
                QCOMPARE(::rename(written.constData(), path.constData()), 0);
            QCOMPARE(::stat(path.constData(), &now), 0);
            QCOMPARE(qint64(now.st_size), qint64(decoded.st_size));
            QCOMPARE(now.st_mtim.tv_sec, decoded.st_mtim.tv_sec);
            QCOMPARE(now.st_mtim.tv_nsec, decoded.st_mtim.tv_nsec);
        }
        const int hits = u->previews.counts.hits;
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(u->previews.counts.hits, hits);
        QTRY_COMPARE(u->view2->fileName, file);
        QCOMPARE(u->view2->imageSize, size);
        compare_shown(shown(u->view2.get()), direct(file));
    }

    // A held key: the repeats arrive faster than anything is painted. Each
    // entry decoded ahead is shown as its key is handled; nothing shown is
    // ever older than what was shown before it, and the last entry ends up shown.
    void held_arrow_key_shows_every_entry_in_turn()
    {
        list->setCurrentRow(0);
        QVERIFY(u->previews.wait_idle());
        int ready = 0;
        while (ready + 1 < sizes.size() && u->previews.holds(QFile::encodeName(folder + list->item(ready + 1)->text())))
            ++ready;
        QVERIFY(ready >= 2);
        QVector<Shown> atKey;
        QStringList order;
        connect(list, &QListWidget::currentItemChanged, this, [&] {
            if (u->view2 && u->view2->fileName == folder + list->currentItem()->text())
                atKey << shown(u->view2.get());
        });
        auto *watch = new kepotest::PreviewWatch(qApp);
        for (int i = 1; i < sizes.size(); ++i)
            QCoreApplication::postEvent(list,
                                        new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true));
        QTRY_COMPARE(list->currentRow(), sizes.size() - 1);
        QTRY_COMPARE(u->view2->fileName, folder + list->item(sizes.size() - 1)->text());
        QVERIFY(atKey.size() >= ready);
        for (int i = 1; i <= ready; ++i) {
            QCOMPARE(atKey[i - 1].file, folder + list->item(i)->text());
            QCOMPARE(atKey[i - 1].imageSize, sizeOf.value(list->item(i)->text()));
            QVERIFY(!atKey[i - 1].pixels.isNull());
        }
        int last = 0;
        for (const QString &f : watch->shown) {
            const int row = list->row(list->findItems(QFileInfo(f).fileName(), Qt::MatchExactly).value(0));
            QVERIFY2(row > last, qPrintable(f));
            last = row;
        }
        QCOMPARE(last, sizes.size() - 1);
        delete watch;
    }

    // A move onto an entry whose decode is queued or running uses that decode.
    void move_during_a_decode_uses_it()
    {
        list->setCurrentRow(0);
        const kepo::PreviewCache::Counts before = u->previews.counts;
        QTest::keyClick(list, Qt::Key_Down);
        const kepo::PreviewCache::Counts &after = u->previews.counts;
        QCOMPARE(after.fresh, before.fresh);
        QCOMPARE(after.hits + after.waited, before.hits + before.waited + 1);
        QTRY_VERIFY(u->view2 && u->view2->fileName == folder + list->item(1)->text());
        compare_shown(shown(u->view2.get()), direct(folder + list->item(1)->text()));
    }

    void closing_while_decoding_leaves_safely()
    {
        kepotest::TempHome home;
        QTemporaryDir big;
        for (const char *n : {"a.png", "b.png", "c.png"})
            QVERIFY(kepotest::make_image(big.path() + "/" + n, 2400, 1600, "PNG"));
        path = big.path() + "/";
        QVERIFY(kepotest::list_folder(*u, path));
        list->setCurrentRow(1); // starts decoding it and both neighbours
        mw.reset();             // the cache goes while they run
        QTest::qWait(400);      // they stop, into data of their own
        list_folder();
        list->setCurrentRow(0);
        QTRY_VERIFY(u->view2 && u->view2->isVisible());
    }
};

KEPO_TEST_MAIN(TestPrefetch)
#include "test_prefetch.moc"
