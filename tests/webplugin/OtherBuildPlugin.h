#pragma once
#include <QObject>
#include <QtPlugin>

class QWidget;

// The web page window's interface as another build of the program might have
// it: the same interface id, one virtual function more, before the one this
// build calls.
class OtherBuildFactory
{
public:
    virtual ~OtherBuildFactory() = default;
    virtual void set_start_page(const QString &address) = 0;
    virtual QWidget *make_web_window() = 0;
};

#define KEPO_OTHER_BUILD_IID "it.kepoviewer.kepo.WebWindowFactory/1.0"
Q_DECLARE_INTERFACE(OtherBuildFactory, KEPO_OTHER_BUILD_IID)

// A web page window plugin of another build. Its metadata file comes from the
// target's include folder: another build identity, or none (a build made before
// there was one). Any call into it ends the process.
class OtherBuildPlugin : public QObject, public OtherBuildFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KEPO_OTHER_BUILD_IID FILE "other_build.json")
    Q_INTERFACES(OtherBuildFactory)
public:
    void set_start_page(const QString &address) override;
    QWidget *make_web_window() override;
};
