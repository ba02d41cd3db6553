#pragma once

#include <QHashFunctions>
#include <QString>
#include <QUrl>

#include <optional>

namespace OrvelStore {

// What the start-up had to do to give the library a store: the sidebar builds its banner from
// it (the library was set aside, or it cannot be saved this run).
struct StoreRecovery {
    // The folder the damaged store's files were moved into; none when nothing was moved.
    std::optional<QUrl> quarantinedURL;
    // The description of the error that made the replacement necessary.
    QString reason;
    // The library lives in memory only: changes do not survive quitting.
    bool isEphemeral = false;
    // Why the library lives in memory, as far as the files tell (the banner names it).
    enum class Cause { other, noSpace, link, readOnlyFolder };
    Cause cause = Cause::other;
    // The library file was opened read-only (its folder cannot be written): it is shown as it
    // is, and every save is refused.
    bool isReadOnly = false;

    bool operator==(const StoreRecovery& other) const;
    bool operator!=(const StoreRecovery& other) const { return !(*this == other); }
};

size_t qHash(const StoreRecovery& recovery, size_t seed = 0) noexcept;

}  // namespace OrvelStore
