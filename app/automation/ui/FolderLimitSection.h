#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class MiddleElidedLabel;
class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class ServerPane;

// "Files on This Computer": whether automation's file access is limited to one folder, which
// folder, and the folders also allowed. It only edits the settings; the folder policy reads them
// on every check, and it is asked before a folder is allowed. GUI thread.
class FolderLimitSection : public QWidget {
    Q_OBJECT
public:
    static inline const QString footer = QStringLiteral(
        "`orvel get`, `orvel put` and `orvel sync` may only read and write inside this folder and the ones also "
        "allowed, and never inside ~/.ssh, ~/.aws, your keychains or Orvel's own drafts and command logs, even with "
        "this switched off. A symlink that points outside is refused on where it actually leads. Your own browsing "
        "is not affected; this applies to automation.");

    explicit FolderLimitSection(ServerPane& pane, QWidget* parent = nullptr);

    // The environment marks a sandboxed build; the sandbox then limits automation instead.
    static bool isAppSandboxed();

    bool localRootEnabled() const { return enabled_; }
    QString localRoot() const { return root_; }
    std::optional<QString> alsoAllowedMessage() const { return message_; }

    QCheckBox* limitSwitch() const { return switch_; }
    MiddleElidedLabel* folderLabel() const { return folder_; }
    QPushButton* chooseButton() const { return choose_; }
    QPushButton* resetButton() const { return reset_; }
    QPushButton* addButton() const { return add_; }
    QLabel* messageLabel() const { return messageLabel_; }
    // The row widgets of the allowed folders, in list order.
    QList<QWidget*> allowedRows() const { return rows_; }

    void setLocalRootEnabled(bool enabled);
    void chooseFolder();
    void resetFolder();
    void addFolder();
    void removeFolder(const QString& path);

private:
    void setRoot(const QString& path);
    void refresh();
    void rebuildRows();

    ServerPane& pane_;
    bool enabled_ = false;
    QString root_;
    std::optional<QString> message_;
    QCheckBox* switch_ = nullptr;
    QWidget* folderRow_ = nullptr;
    MiddleElidedLabel* folder_ = nullptr;
    QPushButton* choose_ = nullptr;
    QPushButton* reset_ = nullptr;
    QWidget* addRow_ = nullptr;
    QPushButton* add_ = nullptr;
    QVBoxLayout* rowColumn_ = nullptr;
    QList<QWidget*> rows_;
    QLabel* messageLabel_ = nullptr;
};
