#pragma once

#include "automation/approvals/ApprovalPrompter.h"

#include <QHash>
#include <QPointer>
#include <QString>

class QMessageBox;

// The approval question as a message box that stays on top and does not block the app: several
// may be open at once, one per program. Every text is shown as plain text, so a path cannot
// format itself or fake lines. GUI thread only.
class ApprovalPrompt : public ApprovalPrompter {
public:
    ApprovalPrompt();
    ~ApprovalPrompt() override;

    void present(const ClientIdentity& identity, Answer onAnswer) override;
    void dismiss(const QString& approvalKey) override;

    // The open box of the key, if any.
    QMessageBox* box(const QString& approvalKey) const;

private:
    QHash<QString, QPointer<QMessageBox>> boxes_;
};
