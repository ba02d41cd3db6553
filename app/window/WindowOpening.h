#pragma once

#include "automation/verbs/window/WindowOpeners.h"

// The window verbs' openers over the app's compare and merge windows. GUI thread.
class WindowOpening final : public WindowOpeners {
public:
    void openComparison(const CompareSession& session, std::function<void()> onClose) override;
    std::optional<QString> openMerge(const QString& path, std::function<void(bool)> onClose) override;

    static void registerAtStartUp();
};
