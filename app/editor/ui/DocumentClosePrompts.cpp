/*
 * Asks what to do with unsaved changes before documents close, following two records the session
 * keeps: one for a single document, one for a bulk close. A change signal from the session shows,
 * keeps or withdraws the matching message box. When a box finishes, the text of its clicked button
 * is queued; the handler then looks the record up again and saves, discards or leaves things open.
 * Since answers are matched by button text, the labels given to a box and the strings compared in
 * the handlers have to stay equal.
 */
#include "editor/ui/DocumentClosePrompts.h"

#include "common/threads/QueuedCall.h"
#include "common/threads/WhileAlive.h"
#include "connect/ssh/InteractiveAuth.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorSession.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

// The list needs three entries in the order accept, discard, cancel, since roles go by position.
// Cancel is both the default and the escape button, so neither Return on the untouched box nor
// Escape picks a discard. The box deletes itself on close, so it is tracked through a QPointer.
QMessageBox* closePromptBox(QWidget* host, const QString& title, const QString& message, const QStringList& buttons) {
    auto* box = new QMessageBox(host);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    box->setInformativeText(message);
    box->addButton(buttons.at(0), QMessageBox::AcceptRole);
    box->addButton(buttons.at(1), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(buttons.at(2), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    return box;
}

// Closes a dialog whose record went away meanwhile, without taking it for an answer.
void withdrawPrompt(QPointer<QMessageBox>& box) {
    // The caller's pointer is cleared and the finished connection cut before the close; otherwise
    // closing would run the finished handler and queue an answer nobody gave.
    if (!box) return;
    QMessageBox* shown = box;
    box = nullptr;
    shown->disconnect();
    shown->close();
}

}  // namespace

DocumentClosePrompts::DocumentClosePrompts(EditorSession& session, QWidget* host)
    : QObject(host), m_session(&session), m_host(host) {
    connect(&session, &EditorSession::pendingCloseChanged, this, &DocumentClosePrompts::pendingCloseChanged);
    connect(&session, &EditorSession::pendingBulkCloseChanged, this, &DocumentClosePrompts::pendingBulkCloseChanged);
    // A record may already be pending when this object is created, with its signal long past;
    // calling both handlers once picks it up.
    pendingCloseChanged();
    pendingBulkCloseChanged();
}

DocumentClosePrompts::~DocumentClosePrompts() {
    // A box already destroyed along with the host has left its QPointer null and is skipped.
    withdrawPrompt(m_single);
    withdrawPrompt(m_bulk);
}

void DocumentClosePrompts::pendingCloseChanged() {
    const std::optional<EditorSession::PendingClose> pending =
        m_session ? m_session->pendingClose() : std::optional<EditorSession::PendingClose>();
    if (!pending || !pending->document) return withdrawPrompt(m_single);
    // A repeated signal for the same id leaves the box up; a different id replaces it, and the old
    // question goes unanswered.
    if (m_single && m_singleID == pending->id) return;
    withdrawPrompt(m_single);
    // The id stays after the box is gone, because answerDocument compares it with the session's
    // record.
    m_singleID = pending->id;
    // The name may come from a server: shown without control characters or direction overrides.
    m_single = closePromptBox(m_host,
                              QStringLiteral("Save changes to “") +
                                  InteractiveAuth::shownText(pending->document->displayName()) + QStringLiteral("”?"),
                              QStringLiteral("Your changes will be lost if you don't save them."),
                              {QStringLiteral("Save"), QStringLiteral("Discard Changes"), QStringLiteral("Cancel")});
    m_single->setObjectName(QStringLiteral("documentClosePrompt"));
    QMessageBox* box = m_single;
    // The pointer is cleared first, so when the answer removes the record, pendingCloseChanged
    // finds no box to withdraw.
    connect(box, &QDialog::finished, this, [this, box] {
        m_single = nullptr;
        answerLater(&DocumentClosePrompts::answerDocument, box);
    });
    // Returns at once; the answer arrives later through finished.
    box->open();
}

// Works as the single prompt does but with its own box and id, so neither prompt replaces the
// other.
void DocumentClosePrompts::pendingBulkCloseChanged() {
    const std::optional<PendingBulkClose> pending =
        m_session ? m_session->pendingBulkClose() : std::optional<PendingBulkClose>();
    if (!pending) return withdrawPrompt(m_bulk);
    if (m_bulk && m_bulkID == pending->id) return;
    withdrawPrompt(m_bulk);
    m_bulkID = pending->id;
    m_bulk = closePromptBox(m_host,
                            pending->documents.size() == 1
                                ? QStringLiteral("You have 1 document with unsaved changes.")
                                : QStringLiteral("You have ") + QString::number(pending->documents.size()) +
                                      QStringLiteral(" documents with unsaved changes."),
                            QStringLiteral("Saving writes each one back to where it came from."),
                            {QStringLiteral("Save All"), QStringLiteral("Discard All"), QStringLiteral("Cancel")});
    m_bulk->setObjectName(QStringLiteral("documentsClosePrompt"));
    QMessageBox* box = m_bulk;
    connect(box, &QDialog::finished, this, [this, box] {
        m_bulk = nullptr;
        answerLater(&DocumentClosePrompts::answerBulk, box);
    });
    box->open();
}

// The text is copied out now, because the box deletes itself and may be gone when the queued call
// runs. Without a clicked button the text is empty and matches no label.
void DocumentClosePrompts::answerLater(void (DocumentClosePrompts::*answer)(const QString&), QMessageBox* box) {
    QAbstractButton* clicked = box->clickedButton();
    const QString text = clicked ? clicked->text() : QString();
    // After the dialog has finished closing: an answer may close the host and the dialog with it.
    queueCall(this, [this, answer, text] { (this->*answer)(text); });
}

void DocumentClosePrompts::answerDocument(const QString& answer) {
    QPointer<EditorSession> session = m_session;
    if (!session) return;
    const auto pending = session->pendingClose();
    if (!pending || pending->id != m_singleID) return;
    // This reference keeps the document alive once the record that held it is cleared.
    const std::shared_ptr<EditorDocument> document = pending->document;
    // The record goes first, whatever the answer; then the answer acts.
    session->setPendingClose(std::nullopt);
    if (answer == QStringLiteral("Save")) {
        // A failed save leaves the document open with its own banner; the question is not asked again.
        thenWhileAlive(document->save(false), session, [session, document](bool saved) {
            if (saved && session) session->close(document);
        });
    } else if (answer == QStringLiteral("Discard Changes")) {
        // Cancel, or no button at all, reaches neither branch: the record is gone and the document
        // stays open.
        document->discardDraft();
        session->close(document);
    }
}

void DocumentClosePrompts::answerBulk(const QString& answer) {
    QPointer<EditorSession> session = m_session;
    if (!session) return;
    const auto pending = session->pendingBulkClose();
    if (!pending || pending->id != m_bulkID) return;
    QPointer<DocumentClosePrompts> self = this;
    if (answer == QStringLiteral("Save All")) {
        // Read before the reset below and carried into the continuation as a copy. If a save
        // fails, the session's flag is already false, so a later close does not inherit this tab
        // request.
        const bool closingTab = session->closesTabWhenResolved();
        session->setClosesTabWhenResolved(false);
        session->setPendingBulkClose(std::nullopt);
        thenWhileAlive(session->saveAll(), session,
                       [session, closingTab, self](const QList<std::shared_ptr<EditorDocument>>& unsaved) {
                           // One document left unsaved keeps every document and the tab open.
                           if (!unsaved.isEmpty() || !session) return;
                           // The session closes its documents before the tab is asked to close,
                           // and self is checked only afterwards, in case closing them has ended
                           // this object.
                           session->closeAll();
                           if (closingTab && self) Q_EMIT self->closeTabRequested();
                       });
    } else if (answer == QStringLiteral("Discard All")) {
        // The flag is again read before its reset, but there is no save to wait for: the documents
        // are closed directly and the tab request follows if the flag was set.
        const bool closingTab = session->closesTabWhenResolved();
        session->setClosesTabWhenResolved(false);
        session->closeAll();
        if (closingTab) Q_EMIT closeTabRequested();
    } else {
        // Cancel: the tab stays, and a later close asks again. Any other dismissal clears the record only.
        session->setPendingBulkClose(std::nullopt);
        if (answer == QStringLiteral("Cancel")) session->setClosesTabWhenResolved(false);
    }
}

#include "moc_DocumentClosePrompts.cpp"
