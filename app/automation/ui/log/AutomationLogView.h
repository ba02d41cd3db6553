#pragma once

#include "automation/approvals/AutomationLogFilter.h"
#include "automation/ui/log/AutomationLogRow.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QUuid>
#include <QWidget>

class LibraryHeader;
class ListSearchField;
class ModelContext;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class SearchEmptyView;

// The automation log: every recorded command, newest first, narrowed by the filter bar, the
// filters popover and the search, with a context menu per entry and one confirmed way to empty
// the log. Its filters start afresh each time it is made.
class AutomationLogView : public QWidget {
    Q_OBJECT
public:
    // The popover's menus, in order.
    enum class PopoverRow { surface, connectionType, workspace, connection, source, caller };

    // At most this many rows are built; older entries are reached by narrowing.
    static constexpr int maximumRows = 500;

    explicit AutomationLogView(ModelContext* context, QWidget* parent = nullptr);

    AutomationLogFilter* filter() const { return filter_; }

    LibraryHeader* header() const { return header_; }
    ListSearchField* searchField() const { return search_; }
    QPushButton* clearButton() const { return clear_; }
    QWidget* filterBar() const { return bar_; }
    QComboBox* actionMenu() const { return action_; }
    QCheckBox* failuresOnlyBox() const { return failures_; }
    QToolButton* filtersButton() const { return filters_; }
    QPushButton* resetButton() const { return reset_; }

    QFrame* popover() const { return popover_; }
    QComboBox* popoverMenu(PopoverRow row) const;
    bool isPopoverRowShown(PopoverRow row) const;
    QPushButton* clearFiltersButton() const { return clearFilters_; }
    void showFilters();

    // The content shown: an empty state, the search's empty view or the list.
    QWidget* currentContent() const;
    QWidget* noAutomation() const { return noAutomation_; }
    QWidget* noFailures() const { return noFailures_; }
    QWidget* nothingMatches() const { return nothingMatches_; }
    QLabel* nothingMatchesMessage() const { return nothingMatchesText_; }
    QPushButton* resetFiltersButton() const { return resetFilters_; }
    SearchEmptyView* noResults() const { return noResults_; }
    QScrollArea* list() const { return list_; }
    QList<AutomationLogRow*> rows() const { return rows_; }
    // "Showing the newest …", hidden while every filtered entry has a row.
    QLabel* moreLine() const { return more_; }

    // The row's context menu, made for the caller to show or drive.
    QMenu* contextMenu(const AutomationLogRowData& entry, QWidget* parent = nullptr);
    // Opens "Clear the automation log?"; its "Clear Log" empties the log.
    void confirmClear();
    QMessageBox* confirmation() const { return confirmation_; }
    void openTranscript(const AutomationLogRowData& entry);

    // Whether a list at this vertical offset counts as showing its top.
    static bool isAtTop(int offset) { return offset <= 4; }

private:
    void refresh();
    void rebuildRows(const QList<AgentAuditEntry*>& shown);
    void refreshPopover();
    void updateFiltersButton();
    QWidget* emptyState(const QString& symbol, const QString& title, QLabel** message, const QString& text);

    AutomationLogFilter* filter_;
    LibraryHeader* header_ = nullptr;
    ListSearchField* search_ = nullptr;
    QPushButton* clear_ = nullptr;
    QWidget* trailing_ = nullptr;
    QWidget* bar_ = nullptr;
    QComboBox* action_ = nullptr;
    QCheckBox* failures_ = nullptr;
    QToolButton* filters_ = nullptr;
    QPushButton* reset_ = nullptr;
    QFrame* popover_ = nullptr;
    QFormLayout* form_ = nullptr;
    QComboBox* menus_[6] = {};
    QPushButton* clearFilters_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QWidget* noAutomation_ = nullptr;
    QWidget* noFailures_ = nullptr;
    QWidget* nothingMatches_ = nullptr;
    QLabel* nothingMatchesText_ = nullptr;
    QPushButton* resetFilters_ = nullptr;
    SearchEmptyView* noResults_ = nullptr;
    QScrollArea* list_ = nullptr;
    QVBoxLayout* rowColumn_ = nullptr;
    QLabel* more_ = nullptr;
    QList<AutomationLogRow*> rows_;
    QList<QUuid> shownIDs_;
    std::optional<QUuid> firstID_;
    bool firstShown_ = false;
    bool atTop_ = true;
    bool refreshing_ = false;
    bool rebuilding_ = false;
    QPointer<QMessageBox> confirmation_;
};
