/*
 * Shows a comparison session and turns the user's actions into calls on its model. The bar, the
 * chooser and drops ask the model for a change; its sessionChanged signal leads back to
 * showSession(), which updates or replaces the folder or file view. The drag handlers share the
 * overlay's target and the time of the last drop. This view doesn't edit the session itself.
 */
#include "compare/ui/CompareRootView.h"
#include "compare/ui/CompareRootViewTesting.h"

#include "compare/ui/CompareChooser.h"
#include "compare/ui/CompareDropOverlay.h"
#include "compare/ui/CompareSidesBar.h"
#include "compare/ui/merge/EditQuestion.h"
#include "compare/ui/FileComparisonView.h"
#include "compare/ui/FolderComparisonView.h"
#include "editor/syntax/SyntaxLanguage.h"
#include "widgets/ui/Divider.h"

#include <QDateTime>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QFrame>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Local files among the dragged URLs, in their order.
QStringList localFiles(const QMimeData* data) {
    // URLs that aren't local files are left out. A drag of web links alone thus gives an empty
    // list, and the drag handlers refuse it.
    QStringList paths;
    if (!data) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths.append(url.toLocalFile());
    return paths;
}

std::function<qint64()>& dropTestClock() {
    // Empty unless a test sets it, in which case nowMilliseconds() falls back to the system time.
    static std::function<qint64()> clock;
    return clock;
}

// Milliseconds since some fixed moment.
qint64 nowMilliseconds() {
    const auto& clock = dropTestClock();
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

}  // namespace

namespace CompareRootViewTesting {
void setClock(std::function<qint64()> now) { dropTestClock() = std::move(now); }
}  // namespace CompareRootViewTesting

CompareRootView::CompareRootView(CompareSession session, QPointer<CompareEditState> editState, DefaultsSuite& suite,
                                 QWidget* parent)
    : QWidget(parent), m_model(new CompareRootModel(std::move(session), editState, this)), m_suite(suite) {
    setMinimumSize(760, 420);
    setAcceptDrops(true);
    m_model->setClipboardFile(&EditQuestion::makeClipboardFile);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_bar = new CompareSidesBar(this);
    connect(m_bar, &CompareSidesBar::swapRequested, this, [this] { m_model->swapSides(); });
    connect(m_bar, &CompareSidesBar::rescanRequested, this, [this] { m_model->requestRescan(); });
    connect(m_bar, &CompareSidesBar::chooseRequested, this, [this](CompareSide side) { chooseSide(side); });
    connect(m_bar, &CompareSidesBar::clipboardRequested, this,
            [this](CompareSide side) { m_model->useClipboard(side); });
    m_layout->addWidget(m_bar);
    m_layout->addWidget(new Divider(Qt::Horizontal, this));
    // Kept out of the layout so that it can lie over the bar and the comparison; resizeEvent()
    // gives it its size.
    m_overlay = new CompareDropOverlay(this);

    connect(m_model, &CompareRootModel::sessionChanged, this, [this] {
        // The highlight belonged to the session that is now replaced.
        m_overlay->setTarget(std::nullopt);
        showSession();
    });
    connect(m_model, &CompareRootModel::workingChanged, this, [this] { m_bar->setWorking(m_model->working()); });
    connect(m_model, &CompareRootModel::failureChanged, this, &CompareRootView::showFailure);
    // The signals report later changes, so the first session is shown by hand. The overlay must
    // exist by now, since showSession() raises it.
    showSession();
}

void CompareRootView::showSession() {
    const CompareSession& session = m_model->session();
    m_bar->setSides(m_model->leftName(), m_model->rightName(), session.leftReadOnly, session.rightReadOnly);
    if (const auto* folder = std::get_if<FolderComparison>(&session.mode)) {
        // Deleting is harmless when there is no file view, and the QPointer becomes null by itself
        // afterwards.
        delete m_file.data();
        // The same two folders keep the view's selection, folds and filter.
        if (m_folder && m_folderIdentity == m_model->folderIdentity()) {
            // No new child is added on this path, so the overlay is still on top and the return
            // may skip raise().
            m_folder->model()->setItems(folder->items, folder->counts);
            return;
        }
        delete m_folder.data();
        // Keeps its value after a switch to a file comparison. The test of m_folder above stops
        // that old value from matching once the view is gone.
        m_folderIdentity = m_model->folderIdentity();
        m_folder = new FolderComparisonView(session, m_suite, m_model->editState(), this);
        connect(m_folder->model(), &FolderComparisonModel::rescanRequested, this, [this] { m_model->rescan(); });
        m_layout->addWidget(m_folder, 1);
    } else {
        // Unlike the folder view, the file view is rebuilt for each new session, even when the
        // paths are the same.
        delete m_folder.data();
        delete m_file.data();
        FileComparisonSetup setup;
        setup.comparison = std::get<FileComparison>(session.mode);
        setup.left = session.left;
        setup.right = session.right;
        setup.leftReadOnly = session.leftReadOnly;
        setup.rightReadOnly = session.rightReadOnly;
        // The right file's name decides for the whole view: comparing notes.txt with main.cpp
        // detects from main.cpp.
        setup.language = SyntaxLanguage::detect(QFileInfo(session.right).fileName());
        // The callback is handed to another object, so it checks that this view still exists
        // before it asks for a new comparison.
        setup.onSaved = [self = QPointer(this)] {
            if (self) self->m_model->rescan();
        };
        setup.editState = m_model->editState();
        m_file = new FileComparisonView(std::move(setup), m_suite, this);
        m_layout->addWidget(m_file, 1);
    }
    // Newly added children are stacked above their older siblings and would otherwise hide the
    // highlight.
    m_overlay->raise();
}

void CompareRootView::showFailure() {
    const std::optional<QString>& failure = m_model->failure();
    if (!failure) {
        if (m_alert) m_alert->close();
        return;
    }
    if (m_alert) m_alert->close();
    m_alert = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(CompareRootModel::failureTitle),
                              QString::fromLatin1(CompareRootModel::failureTitle), QMessageBox::NoButton, this);
    m_alert->setObjectName(QStringLiteral("compareFailureAlert"));
    m_alert->setTextFormat(Qt::PlainText);
    m_alert->setInformativeText(*failure);
    m_alert->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    m_alert->setAttribute(Qt::WA_DeleteOnClose);
    m_alert->setWindowModality(Qt::WindowModal);
    QMessageBox* alert = m_alert;
    connect(alert, &QMessageBox::finished, this, [this, alert] {
        if (m_alert == alert) m_model->clearFailure();
    });
    m_alert->open();
}

void CompareRootView::chooseSide(CompareSide side) {
    QWidget* host = window();
    // Without a live edit state that has a window, no panel is opened and the request is dropped
    // without a message.
    if (!m_model->editState() || !m_model->editState()->window() || !host) return;
    CompareChooser::Request request;
    request.message = QStringLiteral("Choose what to compare as ") +
                      (side == CompareSide::left ? QStringLiteral("A") : QStringLiteral("B")) + QLatin1Char('.');
    request.acceptLabel = QStringLiteral("Compare");
    request.window = host;
    // The panel answers later, perhaps after this view is gone, hence the QPointer. A cancelled
    // panel gives no path and leaves the session as it is.
    CompareChooser::choose(request, [self = QPointer(this), side](std::optional<QString> path) {
        if (self && path) self->m_model->replace(side, *path);
    });
}

void CompareRootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_overlay->setGeometry(rect());
    m_overlay->raise();
}

QStringList CompareRootView::folderBesideFile(const QStringList& paths, CompareDropTarget target) const {
    // One folder dropped on a side while the other side is a file would look for a file of that
    // name inside the folder; it compares the folder with the folder holding that file instead,
    // so two folders are one more drop away. Copies the window made itself stay as they are.
    if (paths.size() != 1 || target == CompareDropTarget::both || !QFileInfo(paths.first()).isDir()) return paths;
    const CompareSession& session = m_model->session();
    const bool onLeft = target == CompareDropTarget::left;
    const QString& other = onLeft ? session.right : session.left;
    // The temporary roots are tested for the session as a whole, the read-only flag and display
    // name for the other side alone. Any of the three is enough to rule out pairing with the
    // folder that holds that file.
    const bool otherIsOwnCopy = !session.temporaryRoots.isEmpty() ||
                                (onLeft ? session.rightReadOnly : session.leftReadOnly) ||
                                (onLeft ? session.rightDisplay : session.leftDisplay).has_value();
    if (other.isEmpty() || otherIsOwnCopy || !QFileInfo(other).isFile()) return paths;
    const QString folder = QFileInfo(other).absolutePath();
    // The order is left, then right, whichever side was dropped on. Dropping /work/new on the left
    // while the right side is /work/old/a.txt gives /work/new and /work/old.
    return onLeft ? QStringList{paths.first(), folder} : QStringList{folder, paths.first()};
}

CompareDropTarget CompareRootView::targetAt(const QMimeData* data, const QPointF& at) const {
    const int count = data ? int(data->urls().size()) : 0;
    // The highlight and the drop itself both get their target here, so the half that lights up is
    // the half that is replaced.
    return CompareRootModel::dropTarget(count, at.x(), width());
}

void CompareRootView::dragEnterEvent(QDragEnterEvent* event) {
    // Once the enter event is ignored, Qt sends this widget no moves and no drop for that drag.
    if (localFiles(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    // A new drag is highlighted straight away, even within a second of the last drop.
    m_clock.droppedAt.reset();
    m_overlay->setTarget(targetAt(event->mimeData(), event->position()));
    event->acceptProposedAction();
}

void CompareRootView::dragMoveEvent(QDragMoveEvent* event) {
    // Moves that come just after a drop leave the highlight cleared.
    const bool justDropped = m_clock.droppedAt && nowMilliseconds() - *m_clock.droppedAt < 1000;
    // With a drop at 5000, a move at 5400 is 400 later and changes nothing; one at 6000 is no
    // longer under 1000 and lights the highlight again.
    if (!justDropped) m_overlay->setTarget(targetAt(event->mimeData(), event->position()));
    // Reports a copy whatever the source proposed, since a source told of a move may remove its
    // files.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void CompareRootView::dragLeaveEvent(QDragLeaveEvent* event) {
    m_overlay->setTarget(std::nullopt);
    event->accept();
}

void CompareRootView::dropEvent(QDropEvent* event) {
    const CompareDropTarget target = targetAt(event->mimeData(), event->position());
    // Set before the highlight is cleared and before the paths are looked at, so late moves stay
    // quiet after a refused drop as well.
    m_clock.droppedAt = nowMilliseconds();
    m_overlay->setTarget(std::nullopt);
    QStringList paths = localFiles(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // Further files are ignored: of three dropped, the first two are used. This comes before
    // folderBesideFile(), which acts on a single path and passes longer lists through.
    if (paths.size() > 2) paths.resize(2);
    m_model->handleDrop(folderBesideFile(paths, target), target);
}

#include "moc_CompareRootView.cpp"
