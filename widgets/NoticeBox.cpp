#include "widgets/NoticeBox.h"
#include "widgets/Styles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>

namespace kepo {

namespace {
BoxRunner &runner()
{
    static BoxRunner r;
    return r;
}

// Whether the program asks for the keyboard back for `window` once a box is
// answered. Never for a window that refuses it (a preview that a Wayland
// compositor focused all the same). Never on Wayland either: the compositor
// gives the keyboard back itself, and a request of the program's own is
// carried out late, after a token comes back, when the next box may be
// open already and would lose the keyboard to the window it blocks.
bool gives_keyboard_back(const QWidget *window)
{
    if (window->windowFlags() & Qt::WindowDoesNotAcceptFocus)
        return false;
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}
} // namespace

void set_box_runner(BoxRunner r) { runner() = std::move(r); }

QMessageBox::StandardButton run_box(QMessageBox &box)
{
    // A box has no parent window, so nothing gives the keyboard back to the
    // window it was opened from (a preview may have been handed it meanwhile):
    // once answered, that window is active again where the program must ask.
    const QPointer<QWidget> from = QApplication::activeWindow();
    QMessageBox::StandardButton answer;
    if (runner()) {
        answer = runner()(box);
    } else {
        box.exec();
        answer = box.standardButton(box.clickedButton());
    }
    if (from && from != &box && from->isVisible() && gives_keyboard_back(from))
        from->activateWindow();
    return answer;
}

QMessageBox::StandardButton notice_box(QMessageBox::Icon icon, const QString &text,
                                       QMessageBox::StandardButtons buttons, std::optional<QPoint> pos)
{
    QMessageBox box; // no parent: an unmoved box stands at the toolkit's default place
    box.setWindowTitle(QString::fromLatin1(kNoticeTitle));
    box.setStyleSheet(QString::fromLatin1(kNoticeLabelStyle));
    box.setIcon(icon);
    box.setTextFormat(Qt::AutoText);
    box.setText(text);
    box.setStandardButtons(buttons);
    if (buttons & QMessageBox::No)
        box.setEscapeButton(QMessageBox::No);
    if (pos)
        box.move(*pos);
    return run_box(box);
}

QString button_label(QMessageBox::StandardButton button)
{
    // Read from a real box: its buttons are the ones the user sees.
    QMessageBox box;
    box.setStandardButtons(button);
    const QAbstractButton *shown = box.button(button);
    if (!shown)
        return QString();
    const QString text = shown->text();
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
            ++i; // "&x" shows x, "&&" shows one "&"
        out += text.at(i);
    }
    return out;
}

QString open_hint()
{
    return QStringLiteral("<p style='color:red;'>") + button_label(QMessageBox::Open).toHtmlEscaped()
           + QStringLiteral(" per accedere a Menu Vista</p>");
}

QMessageBox::StandardButton plain_info_box(const QString &text, const QString &informative, QPoint pos)
{
    QMessageBox box;
    box.setIcon(QMessageBox::Information);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setInformativeText(informative);
    box.setStandardButtons(QMessageBox::Ok);
    box.move(pos);
    return run_box(box);
}

} // namespace kepo
