#pragma once

#include "compare/ui/CompareChooser.h"

#include <functional>
#include <optional>

// For tests: a chooser that answers the comparison windows' open panels in place of the file
// dialog; an empty chooser puts the file dialog back.
namespace CompareChooserTesting {
using Chooser = std::function<void(const CompareChooser::Request&, std::function<void(std::optional<QString>)>)>;
void install(Chooser chooser);
}  // namespace CompareChooserTesting
