/*
 * Both slots abort alike, since a caller built with another virtual table layout may land in
 * either.
 */
#include "OtherBuildPlugin.h"

void OtherBuildPlugin::set_start_page(const QString &)
{
    qFatal("a web page window plugin of another build was called");
}

QWidget *OtherBuildPlugin::make_web_window()
{
    qFatal("a web page window plugin of another build was called");
    return nullptr;
}
