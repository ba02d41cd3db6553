#pragma once

#include <QString>

class QLabel;
class QWidget;

// The one-line empty-state text of the data views: quiet text at 12 points in the tertiary colour,
// centred in all the space its container offers. The text is shown as written, never as markup,
// and wraps as label text does. Callers may change it later through setText.
QLabel* centeredPlaceholderText(const QString& text, QWidget* parent = nullptr);
