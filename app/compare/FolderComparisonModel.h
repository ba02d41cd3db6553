#pragma once

// A folder comparison as its view shows it, without a widget: which items are listed under the
// filter and "Show identical", the tree rows with their folder statuses, the counting line, the
// list height, the collapsed folders, the selection (asked about through the edit state) and
// the selected file's comparison, loaded bounded on a worker. GUI thread.
#include "compare/CompareEditState.h"
#include "compare/CompareModel.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class DefaultsSuite;

struct CompareNode {
    QString id;  // a folder's relative path and "/", or a file's relative path
    QString name;
    int depth = 0;
    std::optional<CompareItem> item;  // file rows only
    CompareStatus status = CompareStatus::Identical;
    bool hasChildren = false;

    bool operator==(const CompareNode&) const = default;
};
size_t qHash(const CompareNode& node, size_t seed = 0) noexcept;

namespace FolderComparisonRows {

inline constexpr const char* excludeKey = "compare.exclude";

QList<CompareItem> visibleItems(const QList<CompareItem>& items, const QString& exclude, bool showIdentical);
// Items that pass the identical test but are excluded by the patterns.
int hiddenCount(const QList<CompareItem>& items, const QString& exclude, bool showIdentical);
QList<CompareNode> nodes(const QList<CompareItem>& visible, const QSet<QString>& collapsed);
QString summary(const CompareCounts& counts, int hidden);
// The title and message that stand in for an empty list.
std::pair<QString, QString> emptyMessage(const CompareCounts& counts, int hidden);
// The file-name order with the plain text deciding ties (common/text/FileNameOrder.h).
bool nameLess(const QString& a, const QString& b);

QString statusTitle(CompareStatus status);   // "Only in A"
QString statusSymbol(CompareStatus status);  // "arrow.left"

// Heights in pixels: the list gets the wanted height within [100, maximum].
double maximumListHeight(double viewHeight);
double listHeight(std::optional<double> dragged, int rowCount, double viewHeight);
double draggedHeight(double proposed, double maximum);

}  // namespace FolderComparisonRows

class FolderComparisonModel : public QObject {
    Q_OBJECT
public:
    FolderComparisonModel(CompareSession session, DefaultsSuite& suite, QPointer<CompareEditState> editState,
                          QObject* parent = nullptr);

    const CompareSession& session() const { return m_session; }
    const QList<CompareItem>& items() const { return m_items; }
    const CompareCounts& counts() const { return m_counts; }
    CompareEditState* editState() const { return m_editState; }
    // A rescan of the same two folders: the view's own state stays.
    void setItems(const QList<CompareItem>& items, const CompareCounts& counts);

    bool showIdentical() const { return m_showIdentical; }
    void setShowIdentical(bool on);
    QString exclude() const;
    void setExclude(const QString& text);
    const QSet<QString>& collapsedFolders() const { return m_collapsed; }
    void toggleCollapsed(const QString& id);

    QList<CompareItem> visibleItems() const;
    int hiddenCount() const;
    QList<CompareNode> nodes() const;
    QString summary() const;

    const std::optional<QString>& selection() const { return m_selection; }
    // Asks about unsaved edits first ("switching files"); the selection changes only if that goes on.
    void select(const std::optional<QString>& id);
    std::optional<CompareItem> selectedItem() const;
    const std::optional<FileComparison>& selectedComparison() const { return m_selectedComparison; }
    // The two paths of an item below the roots, whether or not the file is there.
    QString leftPath(const CompareItem& item) const;
    QString rightPath(const CompareItem& item) const;
    // After the inline comparison saved.
    void rescan();

    std::optional<double> draggedListHeight() const { return m_dragged; }
    double listHeight(double viewHeight) const;
    void setListHeight(double proposed, double maximum);

Q_SIGNALS:
    void changed();
    void selectionChanged();
    void comparisonChanged();
    // A load finished for a file no longer selected; its result was dropped.
    void loadDropped();
    // rescan() asks whoever holds the session to compare the folders again.
    void rescanRequested();

private:
    void loadComparison(const std::optional<QString>& id);

    CompareSession m_session;
    DefaultsSuite& m_suite;
    QPointer<CompareEditState> m_editState;
    QList<CompareItem> m_items;
    CompareCounts m_counts;
    bool m_showIdentical = false;
    QSet<QString> m_collapsed;
    std::optional<QString> m_selection;
    std::optional<FileComparison> m_selectedComparison;
    std::optional<double> m_dragged;
};
