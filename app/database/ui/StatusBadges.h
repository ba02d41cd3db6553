#pragma once

#include "database/session/SqlSession.h"
#include "database/tab/DatabaseTabModel.h"
#include "library/records/LibraryEnums.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class DatabaseTabModel;
class QAction;
class QLabel;
class QProgressBar;
class QPushButton;
class ShortcutStore;

// The texts and looks of the header's badges, apart from the widgets.
namespace StatusBadgeTexts {

struct Badge {
    QString title;
    QString symbol;
    QString help;
    // Set for the access badge only.
    QString accessibleName;
};

// None for a writable connection. An unknown stored mode reads as read-only (the connection
// logs it), an empty one as read-write.
std::optional<Badge> accessBadge(ConnectionAccessMode mode);
Badge encryptionBadge(const SQLSession::EncryptionStatus& status);
QColor encryptionColor(SQLSession::EncryptionStatus::State state, const QPalette& palette);

}  // namespace StatusBadgeTexts

// The items after the header's spacer, each present only while its condition holds, 10 apart:
// the access badge, the encryption badge, "Transaction open", the spinner with Stop while a
// statement runs (once it has run for a moment: DatabaseTabModel::runningShown), and Run in the query mode (with a hidden Ctrl+Shift+E that runs too).
class StatusBadges : public QWidget {
    Q_OBJECT
public:
    StatusBadges(DatabaseTabModel& model, ShortcutStore& shortcuts, QWidget* parent = nullptr);

    QWidget* accessBadge() const { return access_; }
    QWidget* encryptionBadge() const { return encryption_; }
    QWidget* transactionBadge() const { return transaction_; }
    QProgressBar* spinner() const { return spinner_; }
    QPushButton* stopButton() const { return stop_; }
    QPushButton* runButton() const { return run_; }
    // What the run shortcut triggers while Run is shown.
    QAction* runKeys() const { return runKeys_; }
    // None when Run's own shortcut is Ctrl+Shift+E.
    QAction* runFallback() const { return fallback_; }
    // The title shown on a badge.
    static QString badgeTitle(const QWidget* badge);

    // Re-reads everything from the model and the shortcut store.
    void refresh();

private:
    QWidget* makeBadge(const QString& name);
    void setBadge(QWidget* badge, const std::optional<StatusBadgeTexts::Badge>& content, const QColor& color);
    // The spinner, Stop and whether Run and its keys answer, on a run's start and end: the
    // badges' pictures and Run's title stay as they are.
    void refreshRunning();
    // Run's title, keys and fallback, then refreshRunning().
    void refreshRun();

    QPointer<DatabaseTabModel> model_;
    ShortcutStore& shortcuts_;
    QWidget* access_ = nullptr;
    QWidget* encryption_ = nullptr;
    QWidget* transaction_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* run_ = nullptr;
    QAction* runKeys_ = nullptr;
    QAction* fallback_ = nullptr;
};
