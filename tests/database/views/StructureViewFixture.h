#pragma once

// A database tab with one table selected in structure mode, its structure view shown offscreen,
// and helpers that drive the view as a person does.
#include "../SessionAwait.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/SchemaMetadata.h"
#include "database/tree/DBNode.h"
#include "database/ui/structure/StructureTab.h"
#include "library/records/Connection.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace orveltest {

struct StructureView {
    Connection connection;
    DatabaseTabModel model;
    SchemaMetadata* metadata;
    std::unique_ptr<StructureTab> view;

    StructureView(SQLEngine engine, const std::shared_ptr<const SQLSession>& session, const QString& schema,
                  const QString& table, const QString& access = QStringLiteral("readWrite"))
        : connection(QUuid::createUuid(), QStringLiteral("shop"), QString(), engine.kind(), false, QString(), nullptr,
                     nullptr),
          model(connection),
          metadata(new SchemaMetadata(&model)) {
        connection.setAccessModeRaw(access);
        model.connectionState().setSession(session);
        model.connectionState().setMetadata(metadata);
        if (session) {
            metadata->load(session, engine.spec());
            EXPECT_TRUE(waitUntil([&] { return metadata->isLoaded(); }));
        }
        view = std::make_unique<StructureTab>(model);
        view->resize(900, 700);
        view->show();
        if (!table.isEmpty()) select(schema, table);
    }
    ~StructureView() { view.reset(); }

    void select(const QString& schema, const QString& table) {
        auto* node =
            new DBNode(table, std::nullopt, DBNodeKind::of(DBNodeKind::table),
                       DBNodeContext{std::nullopt, schema.isEmpty() ? std::nullopt : std::optional(schema), table},
                       std::nullopt, &model);
        model.setSelectedNode(node);
        model.setMode(DatabaseTab::DetailMode::structure);
        model.loadDetail();
        EXPECT_TRUE(waitUntil([&] { return view->page() == StructureTab::Page::columns; }));
    }
    QString path() const { return *model.objectPathOf(model.selectedNode()); }

    // Clicks the rows of the columns table whose names are given, the later ones with Ctrl.
    void selectColumns(const QStringList& names) {
        QTableView* table = view->columnsTable();
        bool first = true;
        for (const QString& name : names) {
            for (int row = 0; row < table->model()->rowCount(); ++row) {
                if (table->model()->index(row, 0).data().toString() != name) continue;
                const QRect cell = table->visualRect(table->model()->index(row, 1));
                QTest::mouseClick(table->viewport(), Qt::LeftButton, first ? Qt::NoModifier : Qt::ControlModifier,
                                  cell.center());
                first = false;
            }
        }
    }
    // Waits for the run to end and the columns to come back.
    bool waitForRun() {
        return waitUntil(
            [&] { return !model.structure().runningDDL() && model.structure().columnsByObject().contains(path()); });
    }
    std::optional<SQLColumn> column(const QString& name) const {
        for (const SQLColumn& c : model.structure().columnsByObject().value(path()))
            if (c.name == name) return c;
        return std::nullopt;
    }
};

// Replaces a field's text as typing does.
inline void typeInto(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    if (text.isEmpty()) return;
    // The test's key map knows ASCII only; other characters arrive as an input method's would.
    bool ascii = true;
    for (QChar c : text) ascii = ascii && c.unicode() >= 0x20 && c.unicode() < 0x7f;
    if (ascii)
        QTest::keyClicks(field, text);
    else
        field->insert(text);
}

// Clicks a check box on its box, as a person does.
inline void toggle(QAbstractButton* box) {
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
}

inline void click(QAbstractButton* button) {
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->text().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

}  // namespace orveltest
