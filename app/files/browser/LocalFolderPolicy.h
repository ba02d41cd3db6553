#pragma once

#include <QString>

#include <memory>
#include <optional>

// Which local folders automation may open in a local panel. The automation area installs its
// policy at start-up and the panel asks it for every automation request, inside the panel's root
// too; until one is installed only the panel's own root is open to automation.
class LocalFolderPolicy {
public:
    virtual ~LocalFolderPolicy() = default;
    // None when automation may use `path` for `verb` ("ui.local.cd", "ui.local.select"), else the
    // refusal the panel answers with.
    virtual std::optional<QString> refusal(const QString& path, const QString& verb) const = 0;

    // The installed policy, or null.
    static std::shared_ptr<LocalFolderPolicy> installed() { return slot(); }
    static void install(std::shared_ptr<LocalFolderPolicy> policy) { slot() = std::move(policy); }

private:
    static std::shared_ptr<LocalFolderPolicy>& slot() {
        static std::shared_ptr<LocalFolderPolicy> policy;
        return policy;
    }
};
