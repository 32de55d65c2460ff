// Every image shown in the display's colours: charts of six patches in each
// kind of colour space that photos carry, checked against lcms2's own
// conversion (CIEDE2000 at the patch centres) in the preview, the zoom
// viewer's first view and its full image. Run on the offscreen platform
// (sRGB display) and, by e2e_colour_display.sh, under Xvfb with a display
// profile set on the root window (KEPO_TEST_DISPLAY_PROFILE names it).
// The decodes that convert give opaque pixels an alpha of 0xFF and need no
// thread of their own.
#include "colour/ColourTransform.h"
#include "compat/DisplayProfile.h"
#include "concurrency/HelperPool.h"
#include "concurrency/UsableCpus.h"
#include "decode/ImageDecode.h"
#include "imagelist/MainWindow.h"
#include "imagelist/ui.h"
#include "support/ColourCharts.h"
#include "support/KepoTest.h"
#include "support/RefusedThreads.h"
#include "viewers/QImageViewer1.h"
#include "viewers/QImageViewer2.h"

#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QProcess>

#include <xcb/xcb.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <system_error>
#include <thread>

#include <sched.h>

using kepotest::ChartSpace;

namespace {

// Sets (or with empty bytes removes) _ICC_PROFILE on the root window of the
// X server the test runs on, through a connection of its own.
bool set_root_profile(const QByteArray &icc)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c))
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const char name[] = "_ICC_PROFILE";
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    if (!atom) {
        xcb_disconnect(c);
        return false;
    }
    if (icc.isEmpty())
        xcb_delete_property(c, root, atom->atom);
    else
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_CARDINAL, 8, uint32_t(icc.size()),
                            icc.constData());
    std::free(atom);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // a round trip: it is set
    xcb_disconnect(c);
    return true;
}

// The six patch centres shown by `label`, against what they should be.
double worst(QLabel *label, const QVector<kepotest::Lab> &expected, const QByteArray &display, int *where)
{
    return kepotest::worst_delta_e(label->grab().toImage(), expected, display, where);
}

const char *kPatches[] = {"red", "green", "blue", "skin", "sky", "grey"};

// Decodes that convert colours, each along its own way: CMYK through lcms2
// (at full size and at one of libjpeg's own reductions, which nothing scales
// after), a full-size JPEG converted row by row as it decodes, a preview
// converted after Qt's reduced decode, tables for RGB and grey, PNG.
struct DecodeCase
{
    const char *name;
    ChartSpace space;
    const char *format;
    int previewHeight; // 0: the full image
};
const DecodeCase kDecodes[] = {
    {"cmyk.jpg full", ChartSpace::Cmyk, "jpg", 0},
    {"cmyk.jpg preview at half size", ChartSpace::Cmyk, "jpg", kepotest::kChartHeight / 2},
    {"adobe_rgb.jpg full", ChartSpace::AdobeRgb, "jpg", 0},
    {"adobe_rgb.jpg preview at half size", ChartSpace::AdobeRgb, "jpg", kepotest::kChartHeight / 2},
    {"exif_adobe.jpg full", ChartSpace::ExifAdobe, "jpg", 0},
    {"table_rgb.png full", ChartSpace::TableRgb, "png", 0},
    {"grey.jpg full", ChartSpace::Grey, "jpg", 0},
    {"grey.png full", ChartSpace::Grey, "png", 0},
    {"adobe_rgb.png full", ChartSpace::AdobeRgb, "png", 0},
};

// The case's chart decoded as the pipeline's workers decode it (a stop that
// is never set, so that a PNG is read the quiet way, on a thread of its own).
QImage decode_case(const DecodeCase &c, const QString &folder)
{
    const QString path = folder + "decode_" + kepotest::chart_space_name(c.space) + "." + c.format;
    if (!QFileInfo::exists(path) && !kepotest::write_file(path, kepotest::chart_file(c.space, c.format)))
        return {};
    const std::atomic<bool> stop{false};
    const QByteArray native = QFile::encodeName(path);
    return c.previewHeight ? kepo::decode_preview(native, 1.0, c.previewHeight, &stop).image
                           : kepo::decode_full(native, &stop);
}

// The first pixel whose alpha is not 0xFF, as "x,y alpha"; empty when none.
QString not_opaque(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(row[x]) != 0xFF)
                return QString("%1,%2 alpha %3").arg(x).arg(y).arg(qAlpha(row[x]));
        }
    }
    return {};
}

} // namespace

class TestColour : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString folder;
    QByteArray display; // the display's profile, empty for sRGB

    // On an sRGB display, where every profile of the charts means a
    // conversion (on a display of the file's own profile there is none).
    struct SrgbDisplay
    {
        const QByteArray saved = kepo::display_profile();
        SrgbDisplay() { kepo::set_display_profile(QByteArray()); }
        ~SrgbDisplay() { kepo::set_display_profile(saved); }
    };

private slots:
    void initTestCase()
    {
        const QByteArray wanted = qgetenv("KEPO_TEST_DISPLAY_PROFILE");
        if (!wanted.isEmpty()) {
            QFile f(QFile::decodeName(wanted));
            QVERIFY(f.open(QIODevice::ReadOnly));
            display = f.readAll();
            QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
            QVERIFY(set_root_profile(display));
        }
        // What the program does at its start.
        QCOMPARE(kepo::x11_display_profile(), display);
        kepo::set_display_profile(kepo::x11_display_profile());
        QCOMPARE(kepo::display_profile(), display);

        folder = dir.path() + "/charts/";
        QVERIFY(QDir().mkpath(folder));
    }
    void cleanupTestCase()
    {
        if (!display.isEmpty()) {
            QVERIFY(set_root_profile(QByteArray()));
            QVERIFY(kepo::x11_display_profile().isEmpty());
        }
    }

    void shown_in_display_colours_data()
    {
        QTest::addColumn<int>("space");
        QTest::addColumn<QString>("format");
        for (ChartSpace s : {ChartSpace::AdobeRgb, ChartSpace::ProPhoto, ChartSpace::TableRgb, ChartSpace::Grey,
                             ChartSpace::Srgb, ChartSpace::None, ChartSpace::Broken}) {
            for (const char *format : {"jpg", "png"})
                QTest::newRow(qPrintable(kepotest::chart_space_name(s) + "." + format)) << int(s) << format;
        }
        QTest::newRow("cmyk.jpg") << int(ChartSpace::Cmyk) << "jpg";
        QTest::newRow("exif_adobe.jpg") << int(ChartSpace::ExifAdobe) << "jpg";
    }
    void shown_in_display_colours()
    {
        QFETCH(int, space);
        QFETCH(QString, format);
        const auto s = ChartSpace(space);
        if (s != ChartSpace::None && s != ChartSpace::Broken)
            QVERIFY2(!kepotest::chart_profile(s).isEmpty(), "a profile of the test packages is missing");
        const QString name = kepotest::chart_space_name(s) + "." + format;
        QVERIFY(kepotest::write_file(folder + name, kepotest::chart_file(s, qPrintable(format))));
        // A profile that cannot be used leaves the numbers as they are.
        const QVector<kepotest::Lab> expected = s == ChartSpace::Broken ? kepotest::unconverted_patches(s, display)
                                                                        : kepotest::expected_patches(s, display);
        // What showing the file's numbers as they are would be off by.
        double before = 0;
        const QVector<kepotest::Lab> raw = kepotest::unconverted_patches(s, display);
        for (int i = 0; i < 6; ++i)
            before = std::max(before, kepotest::delta_e00(raw[i], expected[i]));

        // The preview, through the list and the decoding pipeline.
        MainWindow mw;
        QVERIFY(kepotest::show_listing(mw, folder));
        ui *u = mw.ui_widget;
        const auto items = u->listwidget->findItems(name, Qt::MatchExactly);
        QCOMPARE(items.size(), 1);
        u->listwidget->setCurrentItem(items.first());
        QTRY_VERIFY(u->view2 && u->view2->fileName == folder + name && u->view2->isVisible());
        int at = 0;
        const double preview = worst(u->view2->imageLabel, expected, display, &at);
        QVERIFY2(preview <= 1.0, qPrintable(QString("preview: %1 off by %2").arg(kPatches[at]).arg(preview)));

        // The zoom viewer, as a double click opens it: its first view is
        // decoded on the pipeline (no preview kept), its full image is held
        // back until the first view has been measured.
        double first = 0, full = 0;
        {
            kepotest::DecodeGate gate;
            u->previews.clear();
            kepotest::BoxScript boxes({QMessageBox::Open});
            u->Clicked(items.first());
            QTRY_VERIFY(u->view && u->view->isVisible());
            QVERIFY(!u->view->has_full_image());
            first = worst(u->view->imageLabel, expected, display, &at);
            QVERIFY2(first <= 1.0, qPrintable(QString("first view: %1 off by %2").arg(kPatches[at]).arg(first)));
            QTRY_COMPARE(boxes.boxes.size(), 1);
            gate.release();
            QTRY_VERIFY(u->view->has_full_image());
            full = worst(u->view->imageLabel, expected, display, &at);
            QVERIFY2(full <= 1.0, qPrintable(QString("full image: %1 off by %2").arg(kPatches[at]).arg(full)));
        }
        qInfo("dE00 %s: unconverted %.2f, preview %.2f, first view %.2f, full %.2f", qPrintable(name), before, preview,
              first, full);
    }

    // A window whose backing store has alpha (Wayland) would let what lies
    // behind it show through any pixel that is not opaque.
    void converted_pixels_are_opaque_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(kDecodes)); ++i)
            QTest::newRow(kDecodes[i].name) << i;
    }
    void converted_pixels_are_opaque()
    {
        QFETCH(int, index);
        const DecodeCase &c = kDecodes[index];
        const QImage image = decode_case(c, folder);
        const QSize size(kepotest::kChartWidth, kepotest::kChartHeight);
        QCOMPARE(image.size(), c.previewHeight ? size / 2 : size);
        QCOMPARE(image.format(), QImage::Format_RGB32);
        const QString where = not_opaque(image);
        QVERIFY2(where.isEmpty(), qPrintable(where));
    }

    // What a picture with transparency has stays as it was.
    void alpha_is_kept_where_the_image_has_it()
    {
        const SrgbDisplay srgb;
        QImage image(256, 2, QImage::Format_ARGB32);
        for (int x = 0; x < 256; ++x) {
            image.setPixel(x, 0, qRgba(200, 100, 50, x));
            image.setPixel(x, 1, qRgba(x, x, x, 255 - x));
        }
        for (ChartSpace s : {ChartSpace::AdobeRgb, ChartSpace::TableRgb, ChartSpace::Grey}) {
            kepo::EmbeddedColour colour;
            colour.source = kepo::EmbeddedColour::Source::Profile;
            colour.profile = kepotest::chart_profile(s);
            // Grey profiles apply to files that store grey.
            colour.grey = s == ChartSpace::Grey;
            const QImage in = s == ChartSpace::Grey ? image.copy(0, 1, 256, 1) : image;
            const QImage out = kepo::to_display_colours(in, colour);
            QCOMPARE(out.format(), QImage::Format_ARGB32);
            QVERIFY(out != in);
            for (int y = 0; y < in.height(); ++y) {
                for (int x = 0; x < 256; ++x)
                    QCOMPARE(qAlpha(out.pixel(x, y)), qAlpha(in.pixel(x, y)));
            }
        }
    }

    // Without a helper the decoding thread does every part itself, and
    // the pixels are the same.
    void decodes_without_helper_threads_data() { converted_pixels_are_opaque_data(); }
    void decodes_without_helper_threads()
    {
        QFETCH(int, index);
        const DecodeCase &c = kDecodes[index];
        const SrgbDisplay srgb;
        const QImage helped = decode_case(c, folder);
        QVERIFY(!helped.isNull());
        // The process's own pool never holds more threads than CPUs but one.
        const kepo::HelperPool::Stats own = kepo::HelperPool::instance().stats();
        QCOMPARE(own.cpus, kepo::usable_cpus());
        QVERIFY(own.threads <= own.cpus - 1);
        kepo::HelperPool refusing(8, [](std::function<void()>) { return false; });
        QImage alone;
        {
            const kepo::HelperPool::Use use(refusing);
            alone = decode_case(c, folder);
        }
        QCOMPARE(refusing.stats().threads, 0);
        QCOMPARE(refusing.stats().lent, 0L);
        if (c.space != ChartSpace::Cmyk) // CMYK is converted by the decoding thread, row by row
            QVERIFY(refusing.stats().refused > 0);
        QCOMPARE(alone, helped);
    }

    // The same where the system itself refuses every new thread: a child
    // process of this program under a filter that fails thread creation.
    void decodes_when_no_thread_can_be_made()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("KEPO_TEST_DISPLAY_PROFILE"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const kepotest::ChildRun run = kepotest::run_threads_refused("TestColour", "refused_threads_child", env);
        QVERIFY(run.finished);
        QVERIFY2(run.passed, run.out.constData());
    }
    void refused_threads_child()
    {
        if (!kepotest::in_threads_refused_child())
            QSKIP("runs only as the child of decodes_when_no_thread_can_be_made");
        // What each decode gives with helpers, from a pool of its own: the
        // process's own pool is first asked for a thread once none is made.
        QVector<QImage> helped;
        {
            kepo::HelperPool pool(4);
            const kepo::HelperPool::Use use(pool);
            for (const DecodeCase &c : kDecodes)
                helped << decode_case(c, folder);
        }
        QVERIFY(kepotest::refuse_new_threads());
        bool refused = false;
        try {
            std::thread([] {}).join();
        } catch (const std::system_error &e) {
            refused = e.code() == std::errc::resource_unavailable_try_again;
        }
        QVERIFY2(refused, "a thread could still be made");
        for (int i = 0; i < int(std::size(kDecodes)); ++i) {
            const QImage image = decode_case(kDecodes[i], folder);
            QVERIFY2(!image.isNull(), kDecodes[i].name);
            QVERIFY2(image == helped[i], kDecodes[i].name);
            QVERIFY2(not_opaque(image).isEmpty(), kDecodes[i].name);
        }
        QCOMPARE(kepo::HelperPool::instance().stats().threads, 0);
        QVERIFY(kepo::HelperPool::instance().stats().refused > 0);
    }
};

KEPO_TEST_MAIN(TestColour)
#include "test_colour.moc"
