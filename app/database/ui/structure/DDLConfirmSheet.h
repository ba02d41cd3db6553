#pragma once

#include "database/tab/DatabaseTabTypes.h"
#include "database/ui/structure/StructureSheet.h"

class QScrollArea;

// The last step of every structure change: the staged statements, a warning, and "Execute",
// which hands them to the tab model and closes at once. The list scrolls once it is taller than
// about 60% of the window, so the buttons always stay on screen.
class DDLConfirmSheet : public StructureSheet {
    Q_OBJECT
public:
    DDLConfirmSheet(DatabaseTabModel& model, const DatabaseTab::DDLRequest& request, QWidget* parent = nullptr);

    const DatabaseTab::DDLRequest& request() const { return request_; }
    QScrollArea* statementsArea() const { return area_; }
    QStringList shownStatements() const;
    // The tallest the statement list may be: 60% of the parent window's height (or of the
    // screen's available height without one).
    int maximumListHeight() const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitList();

    DatabaseTab::DDLRequest request_;
    QScrollArea* area_;
    QWidget* list_;
};
