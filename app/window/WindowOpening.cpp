/*
 * Passes the window verbs' requests on to the compare and merge windows, and turns a merge that
 * fails to open into plain text.
 */
#include "window/WindowOpening.h"

#include "compare/ui/CompareWindow.h"
#include "compare/ui/merge/MergeWindow.h"

void WindowOpening::openComparison(const CompareSession& session, std::function<void()> onClose) {
    CompareWindow::openCompareWindow(session, std::move(onClose));
}

std::optional<QString> WindowOpening::openMerge(const QString& path, std::function<void(bool)> onClose) {
    const std::optional<MergeWindow::MergeOpenError> error = MergeWindow::open(path, std::move(onClose));
    // An empty result means the merge opened; otherwise the caller gets the error's message.
    if (error) return error->message();
    return std::nullopt;
}

void WindowOpening::registerAtStartUp() { WindowOpeners::registerOpeners(std::make_shared<WindowOpening>()); }
