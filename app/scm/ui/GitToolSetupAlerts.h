#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

// One run of the git difftool and mergetool setup: the confirmation, the writes
// on the core-call executor, the result alert. A run belongs to the
// application, not to the tab that started it, so closing the tab or its window
// stops neither the writes nor the result; it removes itself once the
// confirmation is declined or the result alert is dismissed. Both alerts are
// application-modal and shown without a nested event loop.
class GitToolSetupAlerts : public QObject {
    Q_OBJECT
public:
    // The menu entry's action (GUI thread): chooses the tool path again and, when
    // there is one, shows the confirmation listing the six entries and returns
    // the run; else shows nothing and returns null.
    static GitToolSetupAlerts* confirmGitToolSetup();

    // The result alert of a run: success, or the failure's text.
    static QMessageBox* showGitToolConfigResult(const std::optional<QString>& failure);

    QMessageBox* confirmation() const { return confirmation_; }
    QMessageBox* result() const { return result_; }

Q_SIGNALS:
    // Any answer but "Add Settings": nothing is written.
    void declined();
    // "Add Settings": the writes are under way.
    void writesStarted(const QString& toolPath);
    // The writes ended and their alert is up.
    void resultShown(QMessageBox* alert);

private:
    explicit GitToolSetupAlerts(const QString& toolPath);
    void answered(bool consent);

    QString toolPath_;
    QPointer<QMessageBox> confirmation_;
    QPointer<QMessageBox> result_;
};
