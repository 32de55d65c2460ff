#include "control/WebWindowPlugin.h"

#include "widgets/WebWindowFactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QOpenGLContext>
#include <QPluginLoader>
#include <QSurfaceFormat>
#include <QWidget>

// Qt Gui's own (exported, in no public header): the context every other one
// is created to share with, which the web engine needs.
void qt_gl_set_global_share_context(QOpenGLContext *context);

#ifndef KEPO_WEB_PLUGIN_FILE
#define KEPO_WEB_PLUGIN_FILE "kepo_browser.so"
#endif
#ifndef KEPO_WEB_PLUGIN_RELATIVE_DIR
#define KEPO_WEB_PLUGIN_RELATIVE_DIR "../lib/kepo"
#endif
#ifndef KEPO_WEB_PLUGIN_INSTALL_DIR
#define KEPO_WEB_PLUGIN_INSTALL_DIR "/usr/local/lib/kepo"
#endif
#ifndef KEPO_WEB_BUILD_ID
#error "KEPO_WEB_BUILD_ID: the build identity the plugin's metadata must carry (CMakeLists.txt makes it)"
#endif

namespace kepo {

namespace {

QStringList &dirs_for_tests()
{
    static QStringList dirs;
    return dirs;
}

// Whether the plugin's metadata, read before the plugin is loaded, is that of
// this build: the interface id alone would take a plugin of another build,
// whose interface may have other virtual functions under the same id.
bool of_this_build(const QJsonObject &meta)
{
    return meta.value(QStringLiteral("IID")).toString() == QLatin1String(KEPO_WEB_WINDOW_FACTORY_IID)
           && meta.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("build")).toString()
                  == QLatin1String(KEPO_WEB_BUILD_ID);
}

// Once loaded, the plugin stays for the run: its windows' code lives in it.
WebWindowFactory *&loaded_factory()
{
    static WebWindowFactory *factory = nullptr;
    return factory;
}

QPluginLoader *&kept_loader()
{
    static QPluginLoader *loader = nullptr;
    return loader;
}

void release_shared_context()
{
    QOpenGLContext *context = QOpenGLContext::globalShareContext();
    qt_gl_set_global_share_context(nullptr);
    delete context;
}

// Linked into the program, the web engine makes this context while the
// application starts (as Qt::AA_ShareOpenGLContexts would), which costs every
// start tens of milliseconds on an X display; made here, only a run that opens
// the web page window pays for it. It must be there before the web engine's
// libraries are loaded, which look for it.
void share_opengl_contexts()
{
    if (QOpenGLContext::globalShareContext())
        return;
    auto *context = new QOpenGLContext;
    context->setFormat(QSurfaceFormat::defaultFormat());
    context->create(); // without OpenGL it fails, and the web engine draws without
    qt_gl_set_global_share_context(context);
    qAddPostRoutine(release_shared_context);
}

WebWindowFactory *load_factory(QString *why)
{
    const QString file = web_window_plugin_file();
    const QStringList dirs = web_window_plugin_dirs();
    QStringList failures;
    for (const QString &dir : dirs) {
        const QString path = dir + QLatin1Char('/') + file;
        if (!QFileInfo(path).isFile())
            continue;
        const QString otherBuild = QStringLiteral("non è il modulo del browser di questa versione del programma");
        auto loader = std::make_unique<QPluginLoader>(path);
        const QJsonObject meta = loader->metaData();
        QString reason;
        if (meta.isEmpty()) {
            reason = loader->errorString(); // no Qt plugin
        } else if (!of_this_build(meta)) {
            reason = otherBuild;
        } else {
            QObject *root = loader->instance();
            if (auto *factory = qobject_cast<WebWindowFactory *>(root)) {
                kept_loader() = loader.release();
                return factory;
            }
            reason = root ? otherBuild : loader->errorString();
            if (root)
                loader->unload();
        }
        failures << path.toHtmlEscaped() + QStringLiteral(": ") + reason.toHtmlEscaped();
    }
    if (why) {
        if (failures.isEmpty()) {
            QStringList shown;
            for (const QString &d : dirs)
                shown << d.toHtmlEscaped();
            *why = QStringLiteral("Il modulo del browser %1 non è installato: non si trova in %2.")
                       .arg(file.toHtmlEscaped(), shown.join(QStringLiteral(", ")));
        } else {
            *why = QStringLiteral("Il modulo del browser non può essere caricato:<br>")
                   + failures.join(QStringLiteral("<br>"));
        }
    }
    return nullptr;
}

} // namespace

QString web_window_plugin_file() { return QStringLiteral(KEPO_WEB_PLUGIN_FILE); }

QStringList web_window_plugin_dirs(const QString &appDir, const QString &relativeDir, const QString &installDir)
{
    QStringList dirs;
    const auto add = [&dirs](const QString &dir) {
        if (dir.isEmpty())
            return;
        const QString clean = QDir::cleanPath(dir);
        if (!dirs.contains(clean))
            dirs << clean;
    };
    add(appDir);
    if (!appDir.isEmpty() && !relativeDir.isEmpty())
        add(QDir(appDir).filePath(relativeDir));
    add(installDir);
    return dirs;
}

QStringList web_window_plugin_dirs()
{
    if (!dirs_for_tests().isEmpty())
        return dirs_for_tests();
    return web_window_plugin_dirs(QCoreApplication::applicationDirPath(), QStringLiteral(KEPO_WEB_PLUGIN_RELATIVE_DIR),
                                  QStringLiteral(KEPO_WEB_PLUGIN_INSTALL_DIR));
}

void set_web_window_plugin_dirs(const QStringList &dirs) { dirs_for_tests() = dirs; }

std::unique_ptr<QWidget> make_web_window(QString *why)
{
    WebWindowFactory *&factory = loaded_factory();
    if (!factory) {
        share_opengl_contexts();
        factory = load_factory(why);
    }
    if (!factory)
        return nullptr;
    return std::unique_ptr<QWidget>(factory->make_web_window());
}

} // namespace kepo
