#pragma once
// Style sheets shared by several windows.

namespace kepo {

// Notice boxes and the label of the folder-created notice: dark red Arial, 18 px.
inline constexpr const char *kNoticeLabelStyle = "QLabel {color: rgb(100, 0, 0); font-family: Arial; font-size:18px;}";

// Entries of the list window's menus and of the list's popup menu.
inline constexpr const char *kMenuEntryStyle =
    "QMenu::item {spacing: 4px;padding: 4px;background-color: rgb(230,230,230);color: rgb(30,30,30);"
    "border-radius: 10px;border-width: 0px;} QMenu::item:selected {spacing: 4px;padding: 4px;"
    "background-color: rgb(100,100,0);font-weight: bold;color: rgb(255,255,255);border-width: 0px;}";

// The zoom viewer's menu: the same rules with 2 px in place of 4 px.
inline constexpr const char *kZoomMenuEntryStyle =
    "QMenu::item {spacing: 2px;padding: 2px;background-color: rgb(230,230,230);color: rgb(30,30,30);"
    "border-radius: 10px;border-width: 0px;} QMenu::item:selected {spacing: 2px;padding: 2px;"
    "background-color: rgb(100,100,0);font-weight: bold;color: rgb(255,255,255);border-width: 0px;}";

// Progress bars: the folder-created notice's, the bar of a slow copy.
inline constexpr const char *kProgressBarStyle =
    "QProgressBar {border: 1px solid rgb(180,0,0);border-radius: 5px;text-align: center;"
    "background-color: rgb(230,230,230);color: black;font: bold 14px;}"
    "QProgressBar::chunk {background-color: rgb(250,250,0);border-radius: 5px;}";

// Image viewers' own font.
inline constexpr const char *kViewerStyle = "* {font-family: Verdana;font-size:14px}";

} // namespace kepo
