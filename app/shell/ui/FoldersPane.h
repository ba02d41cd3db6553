#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class GrantedFoldersStore;
class QGroupBox;
class QLabel;
class QPushButton;
struct GrantedFolder;

// The Folders pane of the sandboxed build: the places always open to the app, the .ssh grant,
// and the granted folders and files with grant and remove buttons. It learns of grants only
// through the store's change signals.
class FoldersPane : public QWidget {
    Q_OBJECT
public:
    explicit FoldersPane(GrantedFoldersStore& store, QWidget* parent = nullptr);

    // The first reported Downloads folder, else "~/Downloads".
    static QString downloadsPath(const QStringList& reported);

    // One shown grant: its entry, title, path and "Remove" button.
    struct GrantRow {
        QString symbol;
        QString title;
        QString path;
        QPushButton* remove = nullptr;
    };
    const QList<GrantRow>& grantRows() const { return m_rows; }
    // "No folders granted yet." while nothing is granted, else hidden.
    QLabel* placeholder() const { return m_placeholder; }
    QLabel* downloadsSubtitle() const { return m_downloads; }
    // The SSH row: its tint, its "Granted" text and its button.
    bool sshRowGranted() const { return m_sshGranted; }
    QLabel* sshGrantedLabel() const { return m_sshGrantedLabel; }
    QPushButton* sshGrantButton() const { return m_sshButton; }
    QPushButton* grantHomeButton() const { return m_homeButton; }
    QPushButton* addFolderButton() const { return m_addButton; }

private:
    void refresh();

    GrantedFoldersStore& m_store;
    QString m_sshPath;
    QGroupBox* m_granted = nullptr;
    QLabel* m_placeholder = nullptr;
    QLabel* m_downloads = nullptr;
    QLabel* m_sshIcon = nullptr;
    QLabel* m_sshGrantedLabel = nullptr;
    QPushButton* m_sshButton = nullptr;
    QPushButton* m_homeButton = nullptr;
    QPushButton* m_addButton = nullptr;
    QList<GrantRow> m_rows;
    QList<QWidget*> m_rowWidgets;
    bool m_sshGranted = false;
};
