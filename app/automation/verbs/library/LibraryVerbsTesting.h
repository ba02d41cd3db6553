#pragma once

#include "connect/ssh/SSHTunnelPool.h"

#include <QString>

#include <functional>
#include <optional>

// Test hooks of the library verbs.
namespace LibraryVerbsTesting {

// The folder "~" stands for in key-file paths and image paths; "" puts back the person's real
// home folder.
void setHomeFolder(const QString& home);

// What tunnel.create's probe opens with (the config and the caller tag); none puts back the
// tunnel pool.
using TunnelOpener = std::function<SSHTunnelPool::Result(const SSHTunnelPool::Config&, const std::optional<QString>&)>;
void setTunnelOpener(TunnelOpener opener);

}  // namespace LibraryVerbsTesting
