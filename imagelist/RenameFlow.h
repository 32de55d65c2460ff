#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>

class QWidget;
class ui;

namespace kepo {

// The new name of a file renamed from `oldName` (as shown) and `oldNative`
// (its own bytes) to the typed `text`, which takes the old extension.
struct RenameTarget
{
    QString name;       // as shown
    QByteArray native;  // as the file system names it
    bool valid = false; // it names an entry of the same folder
};
// The typed name is encoded as the system encodes names; the extension keeps
// the file's own bytes. A stem left as shown keeps its own bytes too:
// confirming the dialog unchanged must not turn an undecodable name into its
// U+FFFD text.
RenameTarget rename_target(const QString &oldName, const QByteArray &oldNative, const QString &text);

} // namespace kepo

// Renames the file of the list's current entry after asking for the new
// name, then lists the folder afresh.
class RenameFlow : public QObject
{
    Q_OBJECT
public:
    explicit RenameFlow(ui &holder);
    ~RenameFlow() override;

    // The dialog's parent is `dialogParent`, whose style sheet it takes.
    void rename_current(QWidget *dialogParent);

private:
    ui &m_ui;
};
