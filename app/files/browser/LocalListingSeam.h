#pragma once

#include <QString>

#include <functional>
#include <optional>

// Lets a test fail the local side's listing of chosen folders where file modes cannot (a test
// run as root reads a mode-000 folder). The failure answers the error text for a path, or none
// to list it normally. Called on the listing worker.
namespace LocalListingSeam {
using Failure = std::function<std::optional<QString>(const QString& path)>;
void install(Failure failure);
}  // namespace LocalListingSeam
