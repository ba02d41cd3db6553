// A slot connected to one of the grid's requests may hand the grid new inputs while it runs, as
// the results pane does on every model change: the running slot must outlive that. Run under
// AddressSanitizer too, where a read of a freed closure stops the test.
#include "database/ui/grid/DataGridView.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QMenu>
#include <QTest>

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace grid_handlers_test {

// Addresses of the tokens destroyed since the set was last cleared.
std::set<const void*>& destroyedTokens() {
    static std::set<const void*> tokens;
    return tokens;
}

// Captured by a handler so the handler can tell whether its own closure was destroyed.
struct Token {
    Token() = default;
    Token(const Token&) {}
    Token& operator=(const Token&) { return *this; }
    ~Token() { destroyedTokens().insert(this); }
};

struct Outcome {
    int calls = 0;
    bool survived = false;
    std::size_t tagSize = 0;
};

// A slot, for any signature, that sets the grid's inputs again and then reads its captures.
auto reentrant(DataGridView* view, const GridInputs* inputs, Outcome* out) {
    return [view, inputs, out, token = Token(), tag = std::string(64, 't')](auto&&...) {
        destroyedTokens().clear();
        const void* me = &token;
        view->setInputs(*inputs);
        ++out->calls;
        out->survived = !destroyedTokens().count(me);
        out->tagSize = tag.size();  // freed memory if the closure went with the old inputs
    };
}

GridRows rowsOf(int count) {
    GridRows rows;
    for (int r = 0; r < count; ++r)
        rows.append(GridRow{QString::number(r), QStringLiteral("a%1").arg(r), QStringLiteral("b%1").arg(r)});
    return rows;
}

QPoint centre(const GridTableView& t, int row, int column) {
    return t.visualRect(t.gridModel()->index(row, column)).center();
}

struct HandlerCase {
    const char* name;
    // Connects the slot to the request under test.
    std::function<void(GridTableView&, DataGridView*, const GridInputs*, Outcome*)> install;
    std::function<void(GridTableView&)> trigger;
};

template <typename Signal>
auto on(Signal signal) {
    return [signal](GridTableView& t, DataGridView* v, const GridInputs* i, Outcome* o) {
        QObject::connect(&t, signal, &t, reentrant(v, i, o));
    };
}

// Builds the context menu over a cell, as a right-click does, then runs the named item's slot.
std::function<void(GridTableView&)> fromMenu(void (GridTableView::*slot)()) {
    return [slot](GridTableView& t) {
        std::unique_ptr<QMenu> menu(t.menuForEvent(centre(t, 2, 1)));
        (t.*slot)();
    };
}

TEST(GridHandlers, EverySlotOutlivesNewInputsSetWhileItRuns) {
    const std::vector<HandlerCase> cases = {
        {"row click", on(&GridTableView::rowClicked),
         [](GridTableView& t) { QTest::mouseClick(t.viewport(), Qt::LeftButton, {}, centre(t, 2, 1)); }},
        {"cell click", on(&GridTableView::cellClicked),
         [](GridTableView& t) { QTest::mouseClick(t.viewport(), Qt::LeftButton, {}, centre(t, 2, 1)); }},
        {"multi-row selection", on(&GridTableView::multiRowSelectionChanged),
         [](GridTableView& t) {
             QTest::mouseClick(t.viewport(), Qt::LeftButton, {}, centre(t, 0, 1));
             QTest::mouseClick(t.viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(t, 3, 1));
         }},
        {"sort", on(&GridTableView::sortRequested),
         [](GridTableView& t) {
             QHeaderView* header = t.horizontalHeader();
             QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                               QPoint(header->sectionViewportPosition(1) + 10, header->height() / 2));
         }},
        {"inspect row", on(&GridTableView::inspectRowRequested), fromMenu(&GridTableView::inspectRow)},
        {"set NULL", on(&GridTableView::cellEdited), fromMenu(&GridTableView::setMenuCellNull)},
        {"insert row", on(&GridTableView::insertRowRequested), fromMenu(&GridTableView::insertRow)},
        {"discard row", on(&GridTableView::toggleDiscardRowRequested), fromMenu(&GridTableView::toggleDiscardRow)},
        {"new row", on(&GridTableView::newRowRequested), fromMenu(&GridTableView::newRow)},
        {"delete row", on(&GridTableView::deleteRowRequested), fromMenu(&GridTableView::deleteRow)},
        {"open value", on(&GridTableView::openValueInTabRequested), fromMenu(&GridTableView::openValueInTab)},
        {"follow key", on(&GridTableView::followForeignKeyRequested), fromMenu(&GridTableView::followForeignKey)},
    };
    for (const HandlerCase& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome out;
        GridInputs inputs;
        inputs.columns = QStringList{QStringLiteral("id"), QStringLiteral("a"), QStringLiteral("b")};
        inputs.rows = rowsOf(6);
        inputs.isEditable = true;
        inputs.insertRowStart = 6;
        inputs.foreignKeyTargets = {{QStringLiteral("a"), QStringLiteral("public.other.id")}};
        using Action = GridTableView::Action;
        inputs.actions = Action::sort | Action::followForeignKey | Action::insertRow | Action::toggleDiscardRow |
                         Action::newRow | Action::deleteRow | Action::inspectRow | Action::openValueInTab;
        auto view = std::make_unique<DataGridView>(GridInputs{});
        c.install(*view->table(), view.get(), &inputs, &out);
        view->setInputs(inputs);
        view->resize(700, 300);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        c.trigger(*view->table());
        EXPECT_EQ(out.calls, 1);
        EXPECT_TRUE(out.survived);
        EXPECT_EQ(out.tagSize, 64u);
    }
}

}  // namespace grid_handlers_test
