#pragma once

#include "workspace/ProjectFiles.h"

#include <QList>
#include <QPair>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

// The details of one file or folder: a large icon, the name, its kind, item count or size and
// modification date, a button opening it in its default application and one revealing it in the
// file manager. Asks the desktop for the file's type and default application when it is built;
// reads nothing from the file.
class FileInfoCard : public QWidget {
    Q_OBJECT
public:
    // folderCount: the entries of the folder's listing, none when it was not listed.
    explicit FileInfoCard(const ProjectFileNode& node, std::optional<int> folderCount = std::nullopt,
                          QWidget* parent = nullptr);

    // The facts as shown: label and value, in order.
    QList<QPair<QString, QString>> facts() const { return facts_; }
    QString nameText() const;
    // None for a folder.
    QPushButton* openButton() const { return open_; }
    QPushButton* revealButton() const { return reveal_; }
    // None unless no application opens the file.
    QLabel* note() const { return note_; }

    static QString kindText(const ProjectFileNode& node);
    static QString itemCountText(int count);
    // "Open in " and the application's name without ".app"; none when nothing opens it.
    static std::optional<QString> openTitle(const QUrl& file);

private:
    QList<QPair<QString, QString>> facts_;
    QLabel* name_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* reveal_ = nullptr;
    QLabel* note_ = nullptr;
};

// Whether a file may be handed to its default application at all: a regular file (or a link to
// one) that cannot run code.
bool mayLaunchFile(const QUrl& file);
