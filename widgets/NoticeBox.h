#pragma once
#include <QMessageBox>
#include <QPoint>
#include <QString>
#include <functional>
#include <optional>

// Every message box of the program is built here and run through one runner,
// so that tests can answer the real, fully built box.
namespace kepo {

inline constexpr const char *kNoticeTitle = "KEPO Message!";

// Shows the program's notice box: title "KEPO Message!", the notice label
// style, the given icon, text (rich text where it holds markup) and buttons.
// Closing the box or pressing Escape answers No where there is a No button,
// the only button otherwise. With a position the box's frame is moved there.
QMessageBox::StandardButton notice_box(QMessageBox::Icon icon, const QString &text,
                                       QMessageBox::StandardButtons buttons, std::optional<QPoint> pos = std::nullopt);

// A plain information box (no style sheet, no title of its own) showing
// `text` as plain text with an informative text, moved to `pos`.
QMessageBox::StandardButton plain_info_box(const QString &text, const QString &informative, QPoint pos);

// The text a box shows on the standard `button` (Qt's own, translated when
// Qt's translations are loaded), without the "&" that marks its shortcut
// letter: "&Yes" gives "Yes".
QString button_label(QMessageBox::StandardButton button);

// The line of the save question that tells what its Open button does,
// naming that button as the box shows it; rich text.
QString open_hint();

// Runs a built box modally and gives the button pressed. The default runs
// QMessageBox::exec(); tests install their own.
using BoxRunner = std::function<QMessageBox::StandardButton(QMessageBox &)>;
void set_box_runner(BoxRunner runner); // empty restores the default
QMessageBox::StandardButton run_box(QMessageBox &box);

} // namespace kepo
