#include "imagelist/ExamineFlow.h"

#include "files/TempFolder.h"
#include "imagelist/CollectionCopy.h"
#include "imagelist/ImagePath.h"
#include "imagelist/ListEntry.h"
#include "imagelist/PreviewFlow.h"
#include "imagelist/ui.h"
#include "viewers/QImageViewer1.h"
#include "widgets/BoxWait.h"
#include "widgets/NoticeBox.h"

#include <QFile>
#include <QFileInfo>
#include <QListWidget>

ExamineFlow::ExamineFlow(ui &holder, BoxWait *boxes, kepo::CopyFunction copy)
    : QObject(&holder), m_ui(holder), m_boxes(boxes), m_copy(std::move(copy))
{}

ExamineFlow::~ExamineFlow() = default;

void ExamineFlow::examine(QListWidgetItem *item)
{
    const QString name = item->text();
    const QByteArray file = entry_file(item);
    m_examine.reset(new PendingExamine{get_path() + name, name, file, nullptr});
    kepo::PreviewImage firstView;
    if (m_ui.previews.request(file, {}, {}, preview_dpr(), QImageViewer1::kFirstViewHeight, &firstView)) {
        m_examine->firstView = std::make_unique<kepo::PreviewImage>(firstView);
        examine_go_on();
    }
}

void ExamineFlow::examine_ready(const kepo::PreviewImage &firstView)
{
    if (!m_examine->firstView)
        m_examine->firstView = std::make_unique<kepo::PreviewImage>(firstView);
    examine_go_on();
}

void ExamineFlow::drop() { m_examine.reset(); }

void ExamineFlow::examine_go_on()
{
    if (!m_examine || !m_examine->firstView || m_examine->shown)
        return;
    if (BoxWait::must_wait()) {
        m_boxes->wait();
        return;
    }
    m_ui.previews.drop_request();
    m_examine->shown = true;
    m_ui.close_preview();
    auto viewer = std::make_unique<QImageViewer1>();
    // The question comes once the viewer has been drawn, in a pass of the
    // event loop of its own: built and drawn together with the viewer it
    // would hold the program for more than a frame.
    connect(viewer.get(), &QImageViewer1::first_drawn, this, &ExamineFlow::ask_save);
    // The full image arrives later, also while the question is open.
    viewer->examine(m_examine->fileName, m_examine->file, *m_examine->firstView);
    m_ui.close_zoom();
    m_ui.view = std::move(viewer);
}

// The save question, while the zoom viewer shown for it is still there.
void ExamineFlow::ask_save()
{
    std::unique_ptr<QImageViewer1> &view = m_ui.view;
    if (!m_examine || !m_examine->shown || !view)
        return;
    const std::unique_ptr<PendingExamine> examine = std::move(m_examine);
    const QString &name = examine->name;
    const QByteArray &file = examine->file;

    const QMessageBox::StandardButton answer = kepo::notice_box(
        QMessageBox::Warning,
        QStringLiteral("vuoi salvare ") + name.toHtmlEscaped()
            + QStringLiteral(" nella Cartella Temporanea KEPO_Temp creata sul Desktop?<br>") + kepo::open_hint(),
        QMessageBox::Open | QMessageBox::No | QMessageBox::Yes, QPoint(108, 684));

    if (answer == QMessageBox::Open) {
        // Its menu and shortcuts are for use now.
        if (view)
            view->activateWindow();
        return;
    }
    if (answer == QMessageBox::Yes) {
        save_to_collection(file, name);
        return;
    }
    if (view)
        view->hide();
}

void ExamineFlow::save_to_collection(const QByteArray &file, const QString &name)
{
    std::unique_ptr<QImageViewer1> &view = m_ui.view;
    const QString shownName = name.toHtmlEscaped();
    // A collection folder removed during the run is not silently made again.
    if (name_folder.isEmpty() || !QFileInfo(name_folder).isDir()) {
        if (view)
            view->hide();
        kepo::notice_box(QMessageBox::Warning,
                         QStringLiteral("Impossibile salvare ") + shownName
                             + QStringLiteral(": la cartella temporanea KEPO_Temp non esiste più<br>")
                             + name_folder.toHtmlEscaped(),
                         QMessageBox::Ok);
        return;
    }

    // The copy takes the original's name bytes, whatever its text shows.
    const QByteArray nameBytes = file.mid(file.lastIndexOf('/') + 1);
    const kepo::CopyResult result =
        kepo::copy_into_collection(file, QFile::encodeName(name_folder) + '/' + nameBytes, name, m_copy);
    if (view)
        view->hide();
    if (result.status == kepo::CopyStatus::SameFile) {
        kepo::notice_box(QMessageBox::Information,
                         QStringLiteral("L'immagine ") + shownName
                             + QStringLiteral(" è già nella Cartella Temporanea KEPO_Temp: nessuna copia necessaria"),
                         QMessageBox::Ok);
    } else if (result.status == kepo::CopyStatus::Failed) {
        kepo::notice_box(QMessageBox::Warning,
                         QStringLiteral("Impossibile salvare ") + shownName
                             + QStringLiteral(" nella Cartella Temporanea KEPO_Temp<br>")
                             + result.error.toHtmlEscaped(),
                         QMessageBox::Ok);
    }
}
