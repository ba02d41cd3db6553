#pragma once

#include <QColor>
#include <QString>

#include <optional>

class QLabel;
class QWidget;

// Label kinds of the external agent access pane, in the sizes and colours its rows use.
namespace PaneText {
// Secondary text at `points` (callout 12, caption 10), wrapping; `code` spans shown as code.
QLabel* secondary(const QString& text, int points, QWidget* parent = nullptr);
// Text in a fixed colour (the warnings and errors), wrapping, as written.
QLabel* coloured(const QString& text, const QColor& colour, int points, QWidget* parent = nullptr);
// A line that shows `text`, or hides while there is none.
void showOptional(QLabel* label, const std::optional<QString>& text);
}  // namespace PaneText
