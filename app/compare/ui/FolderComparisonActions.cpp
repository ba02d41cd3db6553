// What a folder comparison's rows offer: a pair in a window of its own, a file copied across
// (asking before one is overwritten), either side's file opened or shown, and the patch.
#include "common/FileRevealer.h"
#include "common/UrlOpener.h"
#include "compare/CompareEngine.h"
#include "compare/diff/UnifiedPatch.h"
#include "compare/ui/CompareWindow.h"
#include "compare/ui/FolderComparisonView.h"
#include "compare/ui/PatchExport.h"
#include "widgets/ui/SymbolCatalog.h"
#include "common/threads/FutureDelivery.h"

#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Empty sections are skipped, so a trailing slash does no harm: "/work/old/" gives "old". The root
// "/" gives an empty string.
QString lastComponent(const QString& path) { return path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty); }

// The file's address from its name's own bytes, which need not be UTF-8.
QUrl fileUrl(const QString& path) {
    // Each byte outside the unreserved set is percent-encoded, except the slashes that separate
    // the parts. A space becomes %20, a # becomes %23, and a lone byte E9 becomes %E9, where going
    // through a decoded string could lose it.
    return QUrl::fromEncoded("file://" + CompareEngine::pathBytes(path).toPercentEncoding("/"), QUrl::StrictMode);
}

// Runs the work on a worker and hands its value to the context's thread.
template <typename T>
void offMainThread(QObject* context, std::function<T()> work, std::function<void(const T&)> then) {
    // An empty result is dropped and "then" does not run. Callers name T themselves, since it
    // cannot be deduced from a lambda. The work runs on another thread, so it should capture
    // copies and not touch the view or model.
    deliverFuture(QtConcurrent::run(std::move(work)), context, [then = std::move(then)](std::optional<T> value) {
        if (value) then(*value);
    });
}

}  // namespace

QToolButton* FolderComparisonView::makeExportButton(QWidget* parent) {
    m_export = new QToolButton(parent);
    m_export->setAutoRaise(true);
    m_export->setPopupMode(QToolButton::InstantPopup);
    m_export->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    m_export->setIcon(
        SymbolCatalog::icon(QStringLiteral("square.and.arrow.up"), 14, palette().color(QPalette::WindowText)));
    m_export->setToolTip(QStringLiteral("Export the differences as a unified diff, for git apply or patch -p1. Exact "
                                        "text: the Ignore options do not apply."));
    m_export->setAccessibleName(QStringLiteral("Export patch"));
    auto* menu = new QMenu(m_export);
    // The view is the context of both actions, so they are disconnected when it goes. These calls
    // take the overloads without an item, which cover the visible items.
    menu->addAction(QStringLiteral("Copy as Patch"), this, [this] { copyPatch(); });
    menu->addAction(QStringLiteral("Save Patch…"), this, [this] { savePatch(); });
    m_export->setMenu(menu);
    return m_export;
}

// Builds the menu for one row from which sides have the file, how they compare and which sides may
// be written. Returns null when no item has this id, as for a folder row, so the caller has to
// check. The menu belongs to the parent passed in.
QMenu* FolderComparisonView::contextMenu(const QString& id, QWidget* parent) {
    std::optional<CompareItem> found;
    for (const CompareItem& item : m_model->items())
        if (item.relativePath == id) found = item;
    if (!found) return nullptr;
    // The actions capture this copy by value, so they stay valid if a rescan replaces the model's
    // items while the menu is open.
    const CompareItem item = *found;
    const CompareSession& session = m_model->session();
    // A size is present only for a side that has the file, so these two flags stand for "exists in
    // A" and "exists in B".
    const bool inA = item.leftSize.has_value();
    const bool inB = item.rightSize.has_value();
    // An item a side could not read offers no patch and no copy: nothing is known of that side.
    const bool differs = item.status != CompareStatus::Identical && item.status != CompareStatus::Unreadable;
    auto* menu = new QMenu(parent);
    menu->addAction(QStringLiteral("Open Comparison in New Window"), this, [this, item] { openInNewWindow(item); });
    if (differs) menu->addAction(QStringLiteral("Copy as Patch"), this, [this, item] { copyPatch(item); });
    // A copy needs a source that exists and a destination that may be written. For a file only in
    // A with B writable, towardB is true and the entry reads "Copy to B"; towardA is false, as B
    // has nothing to give.
    const bool towardB = differs && inA && !session.rightReadOnly;
    const bool towardA = differs && inB && !session.leftReadOnly;
    if (towardB || towardA) menu->addSeparator();
    if (towardB)
        menu->addAction(inB ? QStringLiteral("Replace B with A") : QStringLiteral("Copy to B"), this,
                        [this, item] { requestCopy(item, true); });
    if (towardA)
        menu->addAction(inA ? QStringLiteral("Replace A with B") : QStringLiteral("Copy to A"), this,
                        [this, item] { requestCopy(item, false); });
    menu->addSeparator();
    // The helper captures by reference because it is called only below, while its actions keep
    // their own copy of the path. A read-only side can be opened but gets no file manager entry.
    const auto sideItems = [&](bool left) {
        const QString letter = left ? QStringLiteral("A") : QStringLiteral("B");
        const QString path = left ? m_model->leftPath(item) : m_model->rightPath(item);
        menu->addAction(QStringLiteral("Open ") + letter, this, [path] { UrlOpener::shared()->open(fileUrl(path)); });
        if (!(left ? session.leftReadOnly : session.rightReadOnly))
            menu->addAction(QStringLiteral("Show ") + letter + QStringLiteral(" in File Manager"), this,
                            [path] { FileRevealer::shared()->revealFileBytes(CompareEngine::pathBytes(path)); });
    };
    if (inA) sideItems(true);
    if (inB) sideItems(false);
    return menu;
}

// Items are tried first and open in a window. An id that matches none counts as a folder if it
// ends in a slash, and is folded or unfolded; any other id does nothing.
void FolderComparisonView::primaryAction(const QString& id) {
    for (const CompareItem& item : m_model->items())
        if (item.relativePath == id) {
            openInNewWindow(item);
            return;
        }
    if (id.endsWith(QLatin1Char('/'))) m_model->toggleCollapsed(id);
}

void FolderComparisonView::openInNewWindow(const CompareItem& item) {
    const CompareSession& folder = m_model->session();
    const QString left = m_model->leftPath(item);
    const QString right = m_model->rightPath(item);
    // A side without the file is read as nullopt, although the session still receives the path
    // where it would be. A file only in A is thus compared against nothing.
    const std::optional<QString> readLeft = item.leftSize ? std::optional(left) : std::nullopt;
    const std::optional<QString> readRight = item.rightSize ? std::optional(right) : std::nullopt;
    CompareSession session;
    session.left = left;
    session.right = right;
    const QString shown = CompareEngine::shownPath(item.relativePath);
    session.label = shown;
    // Only a folder with a display name passes one on: "main" and "src/a.c" give "main/src/a.c".
    if (folder.leftDisplay) session.leftDisplay = *folder.leftDisplay + QLatin1Char('/') + shown;
    if (folder.rightDisplay) session.rightDisplay = *folder.rightDisplay + QLatin1Char('/') + shown;
    session.leftReadOnly = folder.leftReadOnly;
    session.rightReadOnly = folder.rightReadOnly;
    // Bounded as the session reads: a huge file is never read whole here.
    offMainThread<FileComparison>(
        this, [readLeft, readRight] { return CompareEngine::compareFilePair(readLeft, readRight); },
        [session](const FileComparison& comparison) mutable {
            // The finished result travels in the session. The lambda is mutable because it fills
            // in its own copy of the session.
            session.mode = comparison;
            CompareWindow::openCompareWindow(session);
        });
}

// Asks only when a file would be overwritten, judged by the sizes from the last scan; otherwise it
// copies at once.
void FolderComparisonView::requestCopy(const CompareItem& item, bool toRight) {
    const bool destinationHasIt = toRight ? item.rightSize.has_value() : item.leftSize.has_value();
    if (!destinationHasIt) {
        copyAcross(item, toRight);
        return;
    }
    // A question still open from an earlier request is closed first. Closing counts as Cancel, so
    // the earlier copy is not made.
    if (m_copyQuestion) m_copyQuestion->close();
    const QString to = toRight ? QStringLiteral("B") : QStringLiteral("A");
    const QString from = toRight ? QStringLiteral("A") : QStringLiteral("B");
    m_copyQuestion = new QMessageBox(QMessageBox::Warning, QStringLiteral("Orvel"),
                                     QStringLiteral("Replace ") + to + QStringLiteral("'s copy of ") +
                                         CompareEngine::shownPath(lastComponent(item.relativePath)) + QLatin1Char('?'),
                                     QMessageBox::NoButton, window());
    m_copyQuestion->setTextFormat(Qt::PlainText);
    m_copyQuestion->setInformativeText(QStringLiteral("The file in ") + to +
                                       QStringLiteral(" is overwritten with the one in ") + from +
                                       QStringLiteral(". This can't be undone here."));
    QPushButton* replace = m_copyQuestion->addButton(QStringLiteral("Replace"), QMessageBox::DestructiveRole);
    QPushButton* cancel = m_copyQuestion->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Cancel is both the default and the escape button, so neither Enter nor Esc pressed straight
    // away overwrites a file.
    m_copyQuestion->setDefaultButton(cancel);
    m_copyQuestion->setEscapeButton(cancel);
    m_copyQuestion->setAttribute(Qt::WA_DeleteOnClose);
    m_copyQuestion->setWindowModality(Qt::WindowModal);
    // The handler keeps its own pointer, because m_copyQuestion may already point to a newer
    // question when this one finishes. The item is captured by value, since open() returns before
    // the answer comes.
    QMessageBox* question = m_copyQuestion;
    connect(question, &QMessageBox::finished, this, [this, question, replace, item, toRight] {
        if (question->clickedButton() == replace) copyAcross(item, toRight);
    });
    m_copyQuestion->open();
}

void FolderComparisonView::copyAcross(const CompareItem& item, bool toRight) {
    const CompareSession& session = m_model->session();
    // A downloaded side is never written, whoever asks.
    if (toRight ? session.rightReadOnly : session.leftReadOnly) return;
    // These are the two root folders; copyItem() gets the item's path relative to them.
    const QString source = toRight ? session.left : session.right;
    const QString destination = toRight ? session.right : session.left;
    // The copy itself happens in this condition, on the calling thread. A value is the error text,
    // and nullopt means success.
    if (const std::optional<QString> error = CompareEngine::copyItem(item.relativePath, source, destination)) {
        if (m_copyError) m_copyError->close();
        m_copyError = new QMessageBox(QMessageBox::Warning, QStringLiteral("Orvel"), QStringLiteral("Couldn't copy"),
                                      QMessageBox::NoButton, window());
        m_copyError->setTextFormat(Qt::PlainText);
        m_copyError->setInformativeText(*error);
        m_copyError->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
        m_copyError->setAttribute(Qt::WA_DeleteOnClose);
        m_copyError->setWindowModality(Qt::WindowModal);
        m_copyError->open();
        return;
    }
    // Reached only after a successful copy: the scan brings the list in line with the changed
    // files.
    m_model->rescan();
}

// The roots are read here, before the worker starts, so the worker uses copies and never the
// model. "then" runs only if every side could be read; otherwise the alert appears and nothing is
// exported.
void FolderComparisonView::makePatch(const QList<CompareItem>& items, std::function<void(const QString&)> then) {
    const QString left = m_model->session().left;
    const QString right = m_model->session().right;
    using Made = std::pair<QString, QString>;  // the patch, or the error of a side that cannot be read
    offMainThread<Made>(
        this,
        [items, left, right] {
            QString error;
            QString patch = UnifiedPatch::makeForItems(items, left, right, &error);
            return Made{std::move(patch), std::move(error)};
        },
        [this, then = std::move(then)](const Made& made) {
            // An empty error marks success, so a patch that is itself empty is still passed on.
            if (made.second.isEmpty()) {
                then(made.first);
                return;
            }
            if (m_patchError) m_patchError->close();
            m_patchError = PatchExport::showFailure(made.second, window());
        });
}

void FolderComparisonView::copyPatch() {
    // The list is taken at the moment of the click; a later change of the view does not alter the
    // patch being made.
    makePatch(m_model->visibleItems(), [](const QString& patch) { PatchExport::copy(patch); });
}

void FolderComparisonView::copyPatch(const CompareItem& item) {
    makePatch({item}, [](const QString& patch) { PatchExport::copy(patch); });
}

void FolderComparisonView::savePatch() {
    const QString name = patchFileName(m_model->session().left, m_model->session().right);
    // The patch is made in the background, and the window may be closed before it is ready. The
    // QPointer then hands on null instead of a dangling pointer.
    QPointer<QWidget> host(m_model->editState() ? qobject_cast<QWidget*>(m_model->editState()->window()) : nullptr);
    makePatch(m_model->visibleItems(), [name, host](const QString& patch) { PatchExport::save(patch, name, host); });
}

// "/work/old" and "/work/new" give "old-vs-new.patch".
QString FolderComparisonView::patchFileName(const QString& left, const QString& right) {
    QString name = lastComponent(left) + QStringLiteral("-vs-") + lastComponent(right);
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return name + QStringLiteral(".patch");
}
