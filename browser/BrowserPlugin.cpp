/*
 * Creates a parentless Browser on each call, already shown by its constructor.
 */
#include "browser/BrowserPlugin.h"

#include "browser/web_browser_1.h"

QWidget *BrowserPlugin::make_web_window() { return new Browser; }
