#pragma once

#include <QString>

#include <optional>

// Points the identity search at a home folder of a test's own, so that no test reads the
// person's git configuration. Only test code calls it.
namespace GitIdentityTesting {

struct Home {
    QString home;
    std::optional<QString> xdgConfigHome;
};

// None goes back to the real home folder and the environment's XDG value.
void setHome(const std::optional<Home>& home);

}  // namespace GitIdentityTesting
