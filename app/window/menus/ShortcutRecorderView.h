#pragma once

#include "shell/ShortcutStore.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

// One row of the shortcuts settings: the effective shortcut of one action as a key button that
// records a new combination, a remove button and a reset button. While recording it takes the
// keyboard for itself (an event filter on the application consumes key presses and shortcut
// overrides, so no menu shortcut fires first), refuses combinations that another action or a
// main menu item already uses, and writes accepted ones to the store. The filter goes when
// recording stops and when the row hides or dies. Main thread only.
class ShortcutRecorderView : public QWidget {
    Q_OBJECT
public:
    ShortcutRecorderView(ShortcutAction action, ShortcutStore& store, QWidget* parent = nullptr);
    ~ShortcutRecorderView() override;

    ShortcutAction action() const { return action_; }
    bool isRecording() const { return recording_; }
    const std::optional<QString>& conflict() const { return conflict_; }
    QPushButton* keyButton() const { return keyButton_; }
    QToolButton* removeButton() const { return removeButton_; }
    QToolButton* resetButton() const { return resetButton_; }
    QLabel* conflictLabel() const { return conflictLabel_; }

    void toggleRecording();
    void startRecording();
    void stopRecording();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void handleKeyDown(const QKeyEvent& event);
    void setConflict(const std::optional<QString>& text);
    void refresh();

    ShortcutAction action_;
    ShortcutStore& store_;
    bool recording_ = false;
    std::optional<QString> conflict_;
    QLabel* conflictLabel_ = nullptr;
    QPushButton* keyButton_ = nullptr;
    QToolButton* removeButton_ = nullptr;
    QToolButton* resetButton_ = nullptr;
};
