#pragma once

#include <QString>

#include <functional>

class QWidget;

// For tests: what every icon row's "Custom Image…" runs in place of the file dialog; it returns
// the chosen path, empty when cancelled. An empty chooser puts the dialog back.
namespace ConnectionIconRowTesting {
using ImageChooser = std::function<QString(QWidget* parent)>;
void setImageChooser(ImageChooser chooser);
}  // namespace ConnectionIconRowTesting
