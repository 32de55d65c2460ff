#pragma once
#include "widgets/WebWindowFactory.h"

#include <QObject>

// The plugin's entry: makes the web page windows. Its metadata holds the
// build identity (kepo_browser.json, made by CMake) that the program compares
// with its own before it loads the plugin.
class BrowserPlugin : public QObject, public WebWindowFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KEPO_WEB_WINDOW_FACTORY_IID FILE "kepo_browser.json")
    Q_INTERFACES(WebWindowFactory)
public:
    QWidget *make_web_window() override;
};
