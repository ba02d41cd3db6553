#pragma once

#include "database/tab/DatabaseTabModel.h"

#include <QPointer>
#include <QWidget>

class DatabaseTabModel;
class QAction;
class QActionGroup;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;

// The search box at the top of a database tab's rail: it edits the tab's search text and options,
// offers the row-data search and sums up what is searched for. The searching is the tab's.
class DatabaseSearchField : public QWidget {
    Q_OBJECT
public:
    explicit DatabaseSearchField(DatabaseTabModel* model, QWidget* parent = nullptr);

    // The summary line as the model's state gives it.
    static QString summary(const DatabaseTabModel& model);

    QLineEdit* textField() const { return text_; }
    QToolButton* clearButton() const { return clear_; }
    QToolButton* optionsButton() const { return options_; }
    QMenu* optionsMenu() const { return menu_; }
    QLabel* summaryLabel() const { return summary_; }
    QAction* rowSearchAction() const { return rowSearch_; }

private:
    void refresh();
    void refreshMetadataWatch();

    QPointer<DatabaseTabModel> model_;
    QLineEdit* text_;
    QToolButton* clear_;
    QToolButton* options_;
    QMenu* menu_;
    QLabel* summary_;
    QAction* tables_;
    QAction* columns_;
    QList<QAction*> matches_;
    QAction* ignoreCase_;
    QAction* matchCase_;
    QAction* rowSearch_;
    QMetaObject::Connection metadataWatch_;
};
