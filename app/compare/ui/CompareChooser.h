#pragma once

// The open panels of the comparison windows. GUI thread only.
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace CompareChooser {

struct Request {
    QString message;
    QString acceptLabel;
    bool folders = true;        // folders may be chosen besides files
    QWidget* window = nullptr;  // window-modal on it; application-modal without one
};
// Calls back once with the chosen path, or none when the panel was cancelled.
void choose(const Request& request, std::function<void(std::optional<QString>)> done);

}  // namespace CompareChooser
