#pragma once

#include <QString>

#include <memory>

// Whether automation may open a local folder outside the one granted to the local panel. The
// approvals subsystem installs its policy at start-up; until then nothing outside is granted.
class LocalFolderPolicy {
public:
    virtual ~LocalFolderPolicy() = default;
    // `canonicalPath` has its links resolved.
    virtual bool grantsAutomation(const QString& canonicalPath) const = 0;

    // The installed policy, or null: nothing is granted.
    static std::shared_ptr<LocalFolderPolicy> installed() { return slot(); }
    static void install(std::shared_ptr<LocalFolderPolicy> policy) { slot() = std::move(policy); }

private:
    static std::shared_ptr<LocalFolderPolicy>& slot() {
        static std::shared_ptr<LocalFolderPolicy> policy;
        return policy;
    }
};
