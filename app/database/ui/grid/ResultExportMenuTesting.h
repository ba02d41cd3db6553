#pragma once

#include "database/ResultExport.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

// For tests: what every result export menu uses in place of the platform's save panel and the
// plain save file; an empty one restores the product's own.
namespace ResultExportMenuTesting {
// Runs the save panel: the chosen path, or none when cancelled.
using DestinationChooser =
    std::function<std::optional<QString>(QWidget* parent, ResultExportFormat format, const QString& proposedName)>;
void setDestinationChooser(DestinationChooser chooser);
// The save file the writer uses.
void setFileFactory(ResultExportFileFactory factory);
}  // namespace ResultExportMenuTesting
