/*
 * Adapts automation's folder refusal to the interface the local panels ask, and installs the
 * adapter as their policy.
 */
#include "automation/approvals/PanelFolderPolicy.h"

#include "automation/approvals/LocalRootRefusal.h"
#include "files/browser/LocalFolderPolicy.h"

namespace {

class BoundaryFolderPolicy final : public LocalFolderPolicy {
public:
    std::optional<QString> refusal(const QString& path, const QString& verb) const override {
        const QString refused = AutomationFolders::localRootRefusal(path, verb);
        // Empty text means allowed, which the panels' interface expresses as no value.
        if (refused.isEmpty()) return std::nullopt;
        return refused;
    }
};

}  // namespace

void PanelFolderPolicy::registerAtStartUp() { LocalFolderPolicy::install(std::make_shared<BoundaryFolderPolicy>()); }

bool PanelFolderPolicy::isInstalled() {
    // With nothing installed the cast yields null, so the answer is false.
    return dynamic_cast<BoundaryFolderPolicy*>(LocalFolderPolicy::installed().get()) != nullptr;
}
