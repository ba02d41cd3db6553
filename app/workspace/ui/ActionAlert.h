#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <optional>

class QWidget;

// A pane's one "Couldn’t Do That" alert, window-modal over its owner: a newer failure takes the
// shown one's text, and dismissing it clears the failure so the same one can be told again.
class ActionAlert {
public:
    explicit ActionAlert(QWidget* owner) : owner_(owner) {}

    void show(const QString& text);
    // The failure on screen, none once it was dismissed.
    std::optional<QString> text() const { return text_; }
    QMessageBox* box() const { return box_; }

private:
    QWidget* owner_;
    std::optional<QString> text_;
    QPointer<QMessageBox> box_;
};

// A list's status line: an optional busy bar and the text in the secondary colour.
QWidget* makeStatusRow(const QString& text, bool progress);
