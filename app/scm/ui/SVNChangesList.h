#pragma once

#include "scm/SVNRecords.h"

#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <optional>

class SVNTabModel;
class SVNCommitBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The changes column of a working-copy tab: the count with "Select All"/"Select None", the
// Changes and Unversioned sections with a checkbox or quick action per file and a menu of the
// svn actions that fit the file, and the commit box under them. Everything is drawn from the
// tab model; what the rows ask for goes to it.
class SVNChangesList : public QWidget {
    Q_OBJECT
public:
    enum Role { pathRole = Qt::UserRole + 1 };

    explicit SVNChangesList(SVNTabModel* model, QWidget* parent = nullptr);

    static QColor statusColor(QChar letter, const QPalette& palette);
    static bool isConflicted(const SVNStatusEntry& entry);
    // The question before a revert, naming the file.
    static QString revertMessage(const SVNStatusEntry& entry);

    QLabel* countLabel() const { return count_; }
    QPushButton* selectAllButton() const { return selectAll_; }
    QTreeWidget* list() const { return list_; }
    SVNCommitBox* commitBox() const { return commitBox_; }
    // The row of a path, or null.
    QTreeWidgetItem* rowOf(const QString& path) const;
    QWidget* rowWidget(const QString& path) const;

    // Opens the menu of a file at a point on the screen once the file was looked at off the GUI
    // thread; nothing opens when the list is gone by then.
    void requestMenu(const QString& path, const QPoint& globalPos);
    QMenu* shownMenu() const { return menu_; }

Q_SIGNALS:
    // "Resolve Conflicts…" for the file at this location.
    void resolveConflictsRequested(const QString& location);
    // "Show in File Manager" for the file at this location.
    void revealRequested(const QString& location);

private:
    void rebuild();
    void refreshIncluded();
    void showSelection();
    QWidget* makeRow(const SVNStatusEntry& entry);
    QMenu* buildMenu(const SVNStatusEntry& entry, const std::optional<QString>& conflict,
                     const std::optional<QString>& reveal);

    SVNTabModel* model_;
    QLabel* count_ = nullptr;
    QPushButton* selectAll_ = nullptr;
    QTreeWidget* list_ = nullptr;
    SVNCommitBox* commitBox_ = nullptr;
    QPointer<QMenu> menu_;
    bool rebuilding_ = false;
};
