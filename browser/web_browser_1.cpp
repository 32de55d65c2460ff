#include "browser/web_browser_1.h"

#include "browser/WebHost.h"
#include "widgets/NoticeBox.h"
#include "widgets/WindowDrag.h"

#include <QCoreApplication>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

QUrl start_page()
{
    const QString builtIn = kepo::built_in_web_host();
    const kepo::WebHostChoice choice = kepo::choose_web_host(qEnvironmentVariable(kepo::kWebHostVariable), builtIn);
    if (choice.refused)
        kepo::notice_box(QMessageBox::Warning,
                         QStringLiteral("L'impostazione %1 non è valida: deve essere solo un nome di host "
                                        "o un indirizzo IP, con la porta facoltativa (host:porta).\n"
                                        "Si usa l'host predefinito %2.")
                             .arg(QLatin1String(kepo::kWebHostVariable), builtIn),
                         QMessageBox::Ok);
    return kepo::start_page_url(choice.host);
}

} // namespace

Browser::Browser()
{
    const QUrl url = start_page();

    // The page's scene graph would otherwise keep compiled shaders under ~/.cache.
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);

    // A profile without a storage name is off the record: nothing of the
    // page is written under the user's home, and each window starts clean.
    m_profile = new QWebEngineProfile(this);
    browser = new QWebEngineView;
    browser->setPage(new QWebEnginePage(m_profile, browser));
    browser->setUrl(url);

    status = new QStatusBar;
    setStatusBar(status);

    auto *toolbar = new QToolBar(QStringLiteral("Navigation"));
    toolbar->addSeparator();

    auto *container = new QWidget;
    auto *layout = new QVBoxLayout(container);
    layout->addWidget(toolbar);
    layout->addWidget(browser);
    setCentralWidget(container);

    setGeometry(434, 72, 1400, 800);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    oldPos = pos();
    show();
}

Browser::~Browser()
{
    // The page must go before its profile, which would otherwise be released
    // while still in use.
    delete browser;
    browser = nullptr;
    delete m_profile;
    m_profile = nullptr;
}

void Browser::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    QWebEngineSettings *s = browser->settings();
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
}

void Browser::mousePressEvent(QMouseEvent *event) { kepo::drag_press(this, oldPos, event); }

void Browser::mouseMoveEvent(QMouseEvent *event) { kepo::drag_move(this, oldPos, event); }
