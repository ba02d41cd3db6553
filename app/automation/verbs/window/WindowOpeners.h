#pragma once

#include "compare/CompareModel.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// How the window verbs open the compare and merge windows, which the automation models cannot
// see. The window area registers the implementation at start-up; until then nothing opens.
// GUI thread.
class WindowOpeners {
public:
    virtual ~WindowOpeners() = default;

    // A compare window on the session; `onClose` runs once when it closes.
    virtual void openComparison(const CompareSession& session, std::function<void()> onClose) = 0;
    // A merge window on the file; `onClose` runs once when it closes, with whether the merge was
    // saved. The error's text when the file cannot be merged; nothing opens then.
    virtual std::optional<QString> openMerge(const QString& path, std::function<void(bool)> onClose) = 0;

    // The registered openers, or null.
    static WindowOpeners* registered() { return slot().get(); }
    static void registerOpeners(std::shared_ptr<WindowOpeners> openers) { slot() = std::move(openers); }

private:
    static std::shared_ptr<WindowOpeners>& slot() {
        static std::shared_ptr<WindowOpeners> openers;
        return openers;
    }
};
