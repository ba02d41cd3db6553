#include "scm/ui/GitToolSetupAlerts.h"

#include "connect/CoreCallExecutor.h"
#include "scm/GitToolSetup.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Parentless, so that no tab or window takes it down; modal to the whole
// application without exec()'s nested event loop.
QMessageBox* alert(const QString& message, const QString& text) {
    auto* box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::NoIcon);
    // Paths and git's values are shown as they stand, never read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    box->setInformativeText(text);
    // The box gives its informative label no format of its own.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

}  // namespace

GitToolSetupAlerts::GitToolSetupAlerts(const QString& toolPath)
    : QObject(QCoreApplication::instance()), toolPath_(toolPath) {}

GitToolSetupAlerts* GitToolSetupAlerts::confirmGitToolSetup() {
    // The tool may have gone since the menu was built.
    const std::optional<QString> toolPath = GitToolSetup::gitToolCommandPath();
    if (!toolPath) return nullptr;
    auto* run = new GitToolSetupAlerts(*toolPath);
    QMessageBox* box = alert(GitToolSetup::confirmationMessage(), GitToolSetup::confirmationText(*toolPath));
    box->setObjectName(QStringLiteral("gitToolSetupConfirmation"));
    QPushButton* add = box->addButton(QObject::tr("Add Settings"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QObject::tr("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(add);
    box->setEscapeButton(cancel);
    run->confirmation_ = box;
    connect(box, &QMessageBox::finished, run, [run, box, add] { run->answered(box->clickedButton() == add); });
    box->show();
    return run;
}

void GitToolSetupAlerts::answered(bool consent) {
    if (!consent) {
        Q_EMIT declined();
        deleteLater();
        return;
    }
    Q_EMIT writesStarted(toolPath_);
    const QFuture<std::optional<QString>> writes = CoreCallExecutor::shared().submit(
        [toolPath = toolPath_] { return GitToolSetup::writeGitToolConfig(toolPath); }, CoreCallPriority::userInitiated);
    CoreCallExecutor::deliver(writes, this, [this](const std::optional<QString>& failure) {
        result_ = showGitToolConfigResult(failure);
        connect(result_, &QMessageBox::finished, this, &QObject::deleteLater);
        Q_EMIT resultShown(result_);
    });
}

QMessageBox* GitToolSetupAlerts::showGitToolConfigResult(const std::optional<QString>& failure) {
    QMessageBox* box = alert(GitToolSetup::resultMessage(failure), GitToolSetup::resultText(failure));
    box->setObjectName(QStringLiteral("gitToolSetupResult"));
    box->setStandardButtons(QMessageBox::Ok);
    box->show();
    return box;
}
