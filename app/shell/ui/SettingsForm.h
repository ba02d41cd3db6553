#pragma once

#include <QString>

class QGroupBox;
class QLabel;
class QVBoxLayout;
class QWidget;

// The grouped form of the settings panes: a scrolling column of framed sections, each with an
// optional header and a footer in the secondary colour.
namespace SettingsForm {
// Fills `pane` with a scroll area and returns the column that takes the sections.
QVBoxLayout* column(QWidget* pane);
// A section appended to the column; its content takes a QVBoxLayout.
QGroupBox* section(QVBoxLayout* column, const QString& header = QString());
// Secondary text at `points` (callout 12, footnote 11, caption 10), wrapping as far as it needs.
QLabel* secondaryText(const QString& text, int points = 12);
// The footer under the section last appended.
QLabel* footer(QVBoxLayout* column, const QString& text, int points = 12);
}  // namespace SettingsForm
