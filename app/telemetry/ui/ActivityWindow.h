#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class ActivityFeedModel;
class ListSearchField;
class ModelContainer;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QListView;

class QPushButton;
class QStackedWidget;
class QTimer;

// The Activity window: the activity feed merged with the automation audit log, with a category
// picker, "Failures only", "Include agents", a search and "Clear…". One per process
// (showActivityWindow); closing hides it, so its filters and search stay for the next opening.
// Its frame is kept in the defaults suite under "OrvelActivityWindow".
class ActivityWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* frameKey = "OrvelActivityWindow";

    explicit ActivityWindow(ModelContainer* container, QWidget* parent = nullptr);
    ~ActivityWindow() override;

    ActivityFeedModel* model() const { return model_; }
    QComboBox* categoryPicker() const { return picker_; }
    QCheckBox* failuresOnlyBox() const { return failuresOnly_; }
    QCheckBox* includeAgentsBox() const { return includeAgents_; }
    ListSearchField* searchField() const { return search_; }
    QPushButton* clearButton() const { return clear_; }
    QListView* listView() const { return list_; }
    QLabel* emptyLabel() const { return empty_; }
    // The list, or the empty message while there is no row.
    bool showsList() const;
    // The confirmation or warning shown right now; none when no dialog is open.
    QMessageBox* openDialog() const { return dialog_; }

    // Writes the frame to the defaults suite now (moves and resizes write it shortly after).
    void saveFrame();

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void syncFromModel();
    void confirmClear();

    ActivityFeedModel* model_ = nullptr;
    QComboBox* picker_ = nullptr;
    QCheckBox* failuresOnly_ = nullptr;
    QCheckBox* includeAgents_ = nullptr;
    ListSearchField* search_ = nullptr;
    QPushButton* clear_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QListView* list_ = nullptr;
    QLabel* empty_ = nullptr;
    QPointer<QMessageBox> dialog_;
    QTimer* frameTimer_ = nullptr;
    bool restoring_ = true;
};

// Shows the one Activity window of the process (made on first use for the container), in front.
ActivityWindow* showActivityWindow(ModelContainer* container);

// The command "Activity" (Ctrl+Alt+Y) that shows the window for the container.
QAction* makeActivityAction(ModelContainer* container, QObject* parent);
