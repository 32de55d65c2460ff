/*
 * Asks for a new name for the current entry, renames its file and lists the folder again. Each
 * name is carried twice, as shown text for the dialogs and as native bytes for the file system.
 * rename_target builds both from the typed stem, and only a valid target reaches the rename.
 */
#include "imagelist/RenameFlow.h"

#include "files/FileName.h"
#include "files/FileOps.h"
#include "imagelist/ImagePath.h"
#include "imagelist/ListEntry.h"
#include "imagelist/ui.h"
#include "widgets/NoticeBox.h"

#include <QFile>
#include <QInputDialog>
#include <QListWidget>

namespace kepo {

// The native name is filled in even when valid is false, so a caller must test valid first. If the
// old name splits into "photo" and ".jpg", typing "cat" gives "cat.jpg", while leaving "photo"
// gives back the old bytes unchanged.
RenameTarget rename_target(const QString &oldName, const QByteArray &oldNative, const QString &text)
{
    const NameParts parts = split_extension(oldName);
    RenameTarget target;
    target.name = text + parts.extension;
    target.valid = stays_in_folder(target.name);
    target.native = text == parts.stem ? oldNative : QFile::encodeName(text) + native_extension(oldNative);
    return target;
}

} // namespace kepo

RenameFlow::RenameFlow(ui &holder) : QObject(&holder), m_ui(holder) {}

RenameFlow::~RenameFlow() = default;

void RenameFlow::rename_current(QWidget *dialogParent)
{
    QListWidget *listwidget = m_ui.listwidget;
    if (!listwidget->currentItem())
        return;
    // Folder and names are copied before the dialog, whose event loop may let a listing under way
    // change the folder and delete the entry.
    const QString folder = get_path();
    const QString oldName = listwidget->currentItem()->text();
    const QByteArray oldNative = entry_name(listwidget->currentItem());
    const kepo::NameParts parts = kepo::split_extension(oldName);

    bool ok = false;
    const QString text = QInputDialog::getText(dialogParent, QStringLiteral("New name"), QStringLiteral("New name:"),
                                               QLineEdit::Normal, parts.stem, &ok);
    // An empty stem would leave only the extension as the name.
    if (!ok || text.isEmpty())
        return;

    const kepo::RenameTarget target = kepo::rename_target(oldName, oldNative, text);
    if (!target.valid) {
        QString shown = target.name;
        shown.replace(QChar(0), QChar(0xFFFD));
        kepo::notice_box(QMessageBox::Warning,
                         QStringLiteral("Il nome <b>%1</b> non è valido: non può contenere \"/\" "
                                        "né caratteri nulli.<br>Il file <b>%2</b> non è stato rinominato.")
                             .arg(shown.toHtmlEscaped(), oldName.toHtmlEscaped()),
                         QMessageBox::Ok);
        return;
    }

    // Both paths are joined as bytes, so a name that does not decode still finds its file.
    const QByteArray nativeFolder = QFile::encodeName(folder);
    const kepo::FileOpResult result = kepo::rename_no_replace(nativeFolder + oldNative, nativeFolder + target.native);
    if (!result.ok) {
        kepo::notice_box(QMessageBox::Warning,
                         QStringLiteral("Impossibile rinominare <b>%1</b> in <b>%2</b>:<br>%3.<br>"
                                        "I file sono rimasti come erano.")
                             .arg(oldName.toHtmlEscaped(), target.name.toHtmlEscaped(), result.error.toHtmlEscaped()),
                         QMessageBox::Ok);
    }

    // Whatever happened, the list shows the folder as it now is.
    if (QListWidgetItem *current = listwidget->currentItem())
        delete listwidget->takeItem(listwidget->row(current));
    // Done after a failed rename too: the entry removed above comes back only with the names read
    // here.
    m_ui.image_dir_select(folder);
}
