// Every image shown in the display's colours: charts of six patches in each
// kind of colour space that photos carry, checked against lcms2's own
// conversion (CIEDE2000 at the patch centres) in the preview, the zoom
// viewer's first view and its full image. Run on the offscreen platform
// (sRGB display) and, by e2e_colour_display.sh, under Xvfb with a display
// profile set on the root window (KEPO_TEST_DISPLAY_PROFILE names it).
#include "colour/ColourTransform.h"
#include "compat/DisplayProfile.h"
#include "imagelist/MainWindow.h"
#include "imagelist/ui.h"
#include "imaging/ImageDecode.h"
#include "support/ColourCharts.h"
#include "support/KepoTest.h"
#include "viewers/QImageViewer1.h"
#include "viewers/QImageViewer2.h"

#include <QLabel>
#include <QListWidget>

#include <xcb/xcb.h>

#include <cstdlib>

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

} // namespace

class TestColour : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString folder;
    QByteArray display; // the display's profile, empty for sRGB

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
        // back until the first view has been looked at.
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
};

KEPO_TEST_MAIN(TestColour)
#include "test_colour.moc"
