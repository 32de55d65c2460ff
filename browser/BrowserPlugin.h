#pragma once
#include "widgets/WebWindowFactory.h"

#include <QObject>

// The plugin's entry: makes the web page windows.
class BrowserPlugin : public QObject, public WebWindowFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KEPO_WEB_WINDOW_FACTORY_IID)
    Q_INTERFACES(WebWindowFactory)
public:
    QWidget *make_web_window() override;
};
