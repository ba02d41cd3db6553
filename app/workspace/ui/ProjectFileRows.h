#pragma once

#include "workspace/ProjectFiles.h"

#include <QWidget>

#include <functional>

class MiddleElidedLabel;
class QLabel;
class QProgressBar;
class QToolButton;

// One row of the project folder's tree: the disclosure chevron (a blank box for files), the
// file's icon, its name cut in the middle, a small progress bar while the folder is read and a
// dot while the file has unsaved changes. Display only; the list owns selection and menus.
class ProjectFileRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int indentPerLevel = 16;

    ProjectFileRow(const ProjectFileNode& node, int depth, bool isExpanded, bool isLoading, bool isDirty,
                   QWidget* parent = nullptr);

    const ProjectFileNode& node() const { return node_; }
    int indent() const;
    // The chevron; none for a file.
    QToolButton* disclosure() const { return disclosure_; }
    QString nameText() const;
    QWidget* progress() const { return progress_; }
    QWidget* dirtyDot() const { return dot_; }

Q_SIGNALS:
    // The chevron of a folder.
    void toggleRequested();

private:
    ProjectFileNode node_;
    QToolButton* disclosure_ = nullptr;
    MiddleElidedLabel* name_ = nullptr;
    QWidget* progress_ = nullptr;
    QWidget* dot_ = nullptr;
};

// One search result: the icon, the name cut in the middle and below it the folder the entry is
// in, relative to the project folder and cut at its head so its end stays visible.
class ProjectFileSearchRow : public QWidget {
    Q_OBJECT
public:
    ProjectFileSearchRow(const ProjectFileNode& node, const QString& relativePath, QWidget* parent = nullptr);

    const ProjectFileNode& node() const { return node_; }
    QString nameText() const;
    QString folderText() const;
    // The folder line as drawn at its current width.
    QString shownFolderText() const;

    // The folder part of a relative path: "" at the top level.
    static QString folderPart(const QString& relativePath);

private:
    ProjectFileNode node_;
    MiddleElidedLabel* name_ = nullptr;
    QLabel* folder_ = nullptr;
};
