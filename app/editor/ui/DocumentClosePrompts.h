#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>

class EditorSession;
class QWidget;

// The two questions a host asks before dirty documents close: one document ("Save changes to
// …?") while the session's pendingClose is set, several while its pendingBulkClose is set. Each
// is a window-modal dialog over the host, up exactly while its record is set; every way of
// closing it clears the record first, then acts. The host hands over how its connection tab
// closes, for the bulk answers given while that tab was closing.
class DocumentClosePrompts : public QObject {
    Q_OBJECT

public:
    DocumentClosePrompts(EditorSession& session, QWidget* host, std::function<void()> closeTab);
    ~DocumentClosePrompts() override;

    // The dialog while it is up; else null.
    QMessageBox* documentPrompt() const { return m_single; }
    QMessageBox* bulkPrompt() const { return m_bulk; }

private:
    void pendingCloseChanged();
    void pendingBulkCloseChanged();
    void answerLater(void (DocumentClosePrompts::*answer)(const QString&), QMessageBox* box);
    void answerDocument(const QString& answer);
    void answerBulk(const QString& answer);

    QPointer<EditorSession> m_session;
    QPointer<QWidget> m_host;
    std::function<void()> m_closeTab;
    QPointer<QMessageBox> m_single;
    QUuid m_singleID;
    QPointer<QMessageBox> m_bulk;
    QUuid m_bulkID;
};
