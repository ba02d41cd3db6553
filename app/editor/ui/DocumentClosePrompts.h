#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QUuid>

class EditorSession;
class QWidget;

// The two questions a host asks before dirty documents close: one document ("Save changes to
// …?") while the session's pendingClose is set, several while its pendingBulkClose is set. Each
// is a window-modal dialog over the host, up exactly while its record is set; every way of
// closing it clears the record first, then acts. A bulk answer given while the host's connection
// tab was closing asks the host to close that tab (closeTabRequested).
class DocumentClosePrompts : public QObject {
    Q_OBJECT

public:
    DocumentClosePrompts(EditorSession& session, QWidget* host);
    ~DocumentClosePrompts() override;

    // The dialog while it is up; else null.
    QMessageBox* documentPrompt() const { return m_single; }
    QMessageBox* bulkPrompt() const { return m_bulk; }

Q_SIGNALS:
    void closeTabRequested();

private:
    void pendingCloseChanged();
    void pendingBulkCloseChanged();
    void answerLater(void (DocumentClosePrompts::*answer)(const QString&), QMessageBox* box);
    void answerDocument(const QString& answer);
    void answerBulk(const QString& answer);

    QPointer<EditorSession> m_session;
    QPointer<QWidget> m_host;
    QPointer<QMessageBox> m_single;
    QUuid m_singleID;
    QPointer<QMessageBox> m_bulk;
    QUuid m_bulkID;
};
