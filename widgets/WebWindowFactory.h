#pragma once
#include <QObject>
#include <QtPlugin>

class QWidget;

// What the plugin of the web page window offers. The program loads that
// plugin the first time the window is asked for, so that a run which never
// opens it never loads the web engine's libraries. The interface id stays
// the same from build to build; the build identity in the plugin's metadata
// tells a plugin of this build (see CMakeLists.txt).
class WebWindowFactory
{
public:
    virtual ~WebWindowFactory() = default;
    // A new web page window without a parent, at the start page and shown;
    // the caller owns it.
    virtual QWidget *make_web_window() = 0;
};

#define KEPO_WEB_WINDOW_FACTORY_IID "it.kepoviewer.kepo.WebWindowFactory/1.0"
Q_DECLARE_INTERFACE(WebWindowFactory, KEPO_WEB_WINDOW_FACTORY_IID)
