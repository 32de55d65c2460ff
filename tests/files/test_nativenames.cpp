// Files whose names are not valid UTF-8: the list shows them with U+FFFD,
// and every command still reaches the file the entry came from.
#include "files/FileOps.h"
#include "files/TempFolder.h"
#include "imagelist/ImagePath.h"
#include "imagelist/MainWindow.h"
#include "imagelist/ui.h"
#include "support/KepoTest.h"
#include "viewers/QImageViewer1.h"
#include "viewers/QImageViewer2.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QListWidget>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Latin-1 bytes, as old archives and memory cards have them; both show as "caf\uFFFD.jpg".
const QByteArray kLatin1 = "caf\xe9.jpg";
const QByteArray kOther = "caf\xe8.jpg";
const QString kShown = QStringLiteral("caf") + QChar(0xFFFD) + QStringLiteral(".jpg");

// The names of a folder as the file system has them.
QList<QByteArray> native_entries(const QByteArray &dir)
{
    QList<QByteArray> out;
    if (DIR *d = ::opendir(dir.constData())) {
        while (const dirent *e = ::readdir(d)) {
            const QByteArray n(e->d_name);
            if (n != "." && n != "..")
                out << n;
        }
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

QByteArray read_native(const QByteArray &path)
{
    QByteArray out;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, int(n));
    ::close(fd);
    return out;
}

} // namespace

class TestNativeNames : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_folder;
    std::unique_ptr<MainWindow> m_mw;
    ui *u = nullptr;
    QListWidget *list = nullptr;

    QByteArray folder() const { return QFile::encodeName(m_folder); }

    // A JPEG of w x h under the name `native`.
    void make(const QByteArray &native, int w, int h)
    {
        const QString made = m_folder + QStringLiteral("made.jpg");
        QVERIFY(kepotest::make_image(made, w, h, "JPG"));
        QCOMPARE(::rename(QFile::encodeName(made).constData(), (folder() + native).constData()), 0);
    }
    void relist()
    {
        path = m_folder;
        QVERIFY(kepotest::list_folder(*u, m_folder));
    }
    QStringList listed() const
    {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
        return out;
    }
    // The row of the entry that came from the file `native`: the one whose
    // preview shows that file's image.
    int row_of(const QByteArray &native)
    {
        const QSize wanted = native == kLatin1 ? QSize(900, 600) : QSize(300, 200);
        for (int r = 0; r < list->count(); ++r) {
            if (list->item(r)->text() != kShown)
                continue;
            list->setCurrentRow(r);
            // The preview comes once its image is decoded.
            if (!QTest::qWaitFor([this] { return u->view2 && !u->previews.waiting(); }))
                return -1;
            if (u->view2 && u->view2->imageSize == wanted)
                return r;
        }
        return -1;
    }
    void answer_rename(const QString &typed, QString *prefill)
    {
        kepotest::on_next_modal([=](QWidget *w) {
            auto *d = qobject_cast<QInputDialog *>(w);
            QVERIFY(d);
            *prefill = d->textValue();
            d->setTextValue(typed);
            d->accept();
        });
    }

private slots:
    void initTestCase()
    {
        if (QFile::decodeName(kLatin1) != kShown)
            QSKIP("file names are not decoded as UTF-8 here");
    }

    void init()
    {
        m_folder = m_dir.path() + QStringLiteral("/pics/");
        QVERIFY(QDir().mkpath(m_folder));
        make(kLatin1, 900, 600);
        make(kOther, 300, 200);
        make("a.jpg", 640, 480);
        name_folder = kepo::temp_folder_path();
        QVERIFY(QDir().mkpath(name_folder));
        m_mw = std::make_unique<MainWindow>();
        u = m_mw->ui_widget;
        list = u->listwidget;
        m_mw->setGeometry(10, 10, 400, 500);
        m_mw->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_mw.get()));
        relist();
    }
    // QDir cannot reach these names; the program's own removal (the one that
    // ends a run) can, saved copies included.
    void cleanup()
    {
        m_mw.reset();
        QVERIFY(kepo::remove_tree(m_dir.path() + QStringLiteral("/pics")).ok);
        QVERIFY(kepo::remove_tree(name_folder).ok);
        QVERIFY(native_entries(QFile::encodeName(name_folder)).isEmpty());
        QVERIFY(!QFileInfo::exists(name_folder));
    }

    // Shown as today; each entry previews its own file, also when moved onto
    // after its neighbour was decoded ahead.
    void listed_and_previewed()
    {
        QCOMPARE(listed(), (QStringList{"a.jpg", kShown, kShown}));
        for (int r = 1; r <= 2; ++r) {
            list->setCurrentRow(0);
            list->setCurrentRow(r);
            QTRY_VERIFY(u->view2 && !u->previews.waiting());
            QVERIFY2(!u->view2->imageSize.isEmpty(), "the preview found no image");
            QCOMPARE(u->view2->fileName, m_folder + kShown);
        }
        const int latin1 = row_of(kLatin1), other = row_of(kOther);
        QVERIFY(latin1 > 0 && other > 0 && latin1 != other);
    }

    void examined_and_saved_data()
    {
        QTest::addColumn<QByteArray>("native");
        QTest::addColumn<QSize>("size");
        QTest::newRow("latin-1 e acute") << kLatin1 << QSize(900, 600);
        QTest::newRow("latin-1 e grave") << kOther << QSize(300, 200);
    }
    void examined_and_saved()
    {
        QFETCH(QByteArray, native);
        QFETCH(QSize, size);
        list->setCurrentRow(row_of(native));
        kepotest::BoxScript boxes({QMessageBox::Yes});
        m_mw->esamina();
        QTRY_COMPARE(boxes.boxes.size(), 1);
        QVERIFY(u->view);
        QCOMPARE(u->view->imageSize, size);
        QVERIFY(u->previews.wait_idle());
        QApplication::processEvents();
        QCOMPARE(boxes.boxes.size(), 1); // the question only: the copy worked
        QVERIFY(boxes.boxes[0].text.startsWith("vuoi salvare " + kShown + " nella"));
        const QByteArray collection = QFile::encodeName(name_folder);
        QCOMPARE(native_entries(collection), QList<QByteArray>{native});
        QCOMPARE(read_native(collection + '/' + native), read_native(folder() + native));

        // Listed from the collection, the copy previews and is recognised as
        // the file itself when saved again.
        m_mw->temp_img();
        QVERIFY(kepotest::wait_for_listing());
        QCOMPARE(listed(), QStringList{kShown});
        list->setCurrentRow(0);
        QTRY_VERIFY(u->view2 && !u->previews.waiting());
        QCOMPARE(u->view2->imageSize, size);
        kepotest::BoxScript again({QMessageBox::Yes});
        m_mw->esamina();
        QTRY_COMPARE(again.boxes.size(), 2);
        QVERIFY(again.boxes[1].text.contains(QString::fromUtf8("è già nella")));
        QVERIFY(again.boxes[1].text.contains(kShown));
    }

    void renamed_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("becomes");
        QTest::newRow("plain name") << "holiday" << QByteArray("holiday.jpg");
        QTest::newRow("accented, encoded as UTF-8") << QString::fromUtf8("vacanzé") << QByteArray("vacanz\xc3\xa9.jpg");
        QTest::newRow("left as shown keeps the bytes") << QString("caf") + QChar(0xFFFD) << kLatin1;
    }
    void renamed()
    {
        QFETCH(QString, typed);
        QFETCH(QByteArray, becomes);
        const QByteArray data = read_native(folder() + kLatin1);
        list->setCurrentRow(row_of(kLatin1));
        kepotest::BoxScript boxes;
        QString prefill;
        answer_rename(typed, &prefill);
        m_mw->rename_item();
        QVERIFY(kepotest::wait_for_listing());
        QCOMPARE(prefill, QString("caf") + QChar(0xFFFD));
        QCOMPARE(boxes.boxes.size(), 0);
        QList<QByteArray> expected{"a.jpg", kOther, becomes};
        std::sort(expected.begin(), expected.end());
        QCOMPARE(native_entries(folder()), expected);
        QCOMPARE(read_native(folder() + becomes), data);
        QCOMPARE(list->count(), 3);
    }

    // A failed rename leaves both files; its notice names the entry as shown.
    void failed_rename_shows_the_text()
    {
        list->setCurrentRow(row_of(kOther));
        kepotest::BoxScript boxes;
        QString prefill;
        answer_rename("a", &prefill);
        m_mw->rename_item();
        QVERIFY(kepotest::wait_for_listing());
        QCOMPARE(boxes.boxes.size(), 1);
        QVERIFY2(boxes.boxes[0].text.contains(kShown), qPrintable(boxes.boxes[0].text));
        QVERIFY(boxes.boxes[0].text.contains(QString::fromUtf8("esiste già")));
        QList<QByteArray> expected{"a.jpg", kLatin1, kOther};
        std::sort(expected.begin(), expected.end());
        QCOMPARE(native_entries(folder()), expected);
    }

    // Removing one of two entries that show alike leaves the other one
    // reaching its own file; the files stay.
    void removed_from_the_list()
    {
        list->setCurrentRow(row_of(kLatin1));
        u->del_item();
        QCOMPARE(listed(), (QStringList{"a.jpg", kShown}));
        QCOMPARE(row_of(kOther), 1);
        QCOMPARE(row_of(kLatin1), -1);
        QCOMPARE(native_entries(folder()).size(), 3);
        relist();
        QCOMPARE(listed(), (QStringList{"a.jpg", kShown, kShown}));
    }
};

KEPO_TEST_MAIN(TestNativeNames)
#include "test_nativenames.moc"
