#include "automation/ui/ApprovalPrompt.h"

#include "automation/approvals/ClientGate.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

ApprovalPrompt::ApprovalPrompt() = default;

ApprovalPrompt::~ApprovalPrompt() {
    for (const QPointer<QMessageBox>& open : std::as_const(boxes_))
        if (open) open->deleteLater();
}

void ApprovalPrompt::present(const ClientIdentity& identity, Answer onAnswer) {
    const QString key = identity.approvalKey();
    dismiss(key);
    const ClientGate::PromptTexts texts = ClientGate::promptTexts(identity);

    auto* box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box->setWindowTitle(QStringLiteral("Orvel"));
    box->setIcon(identity.isSigned ? QMessageBox::Information : QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(texts.message);
    box->setInformativeText(texts.informative);
    // The informative label takes rich text when it looks like it; a path never may.
    for (QLabel* label : box->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    QPushButton* allow = box->addButton(QStringLiteral("Allow"), QMessageBox::AcceptRole);
    QPushButton* deny = box->addButton(QStringLiteral("Don\u2019t Allow"), QMessageBox::RejectRole);
    box->setDefaultButton(allow);
    box->setEscapeButton(deny);
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [allow, answer = std::move(onAnswer)](QAbstractButton* clicked) { answer(clicked == allow); });
    boxes_.insert(key, box);
    box->show();
    box->raise();
    box->activateWindow();
}

void ApprovalPrompt::dismiss(const QString& approvalKey) {
    const QPointer<QMessageBox> open = boxes_.take(approvalKey);
    if (!open) return;
    open->disconnect();
    open->close();
}

QMessageBox* ApprovalPrompt::box(const QString& approvalKey) const { return boxes_.value(approvalKey); }
