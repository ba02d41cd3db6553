// The SFTP backend of the transfer handle and its open.
#pragma once

#include "reply.h"
#include "transfer/transfer.h"

#include <chrono>
#include <string>

namespace qx::xfer {

struct SftpOpenRequest {
    std::string host;
    std::string user;
    std::string password;
    std::string keyText;
    std::string passphrase;
    std::string pins;  // already normalised
    int port = 22;
    std::chrono::milliseconds timeout{std::chrono::seconds(15)};
};

// Listings stop here rather than grow without end.
inline constexpr size_t kMaxListing = 500000;

Record sftpOpen(const SftpOpenRequest& r);

// An SFTP request fails, and its session ends, once no byte has come for max(time-out, 60 s).
// Tests shorten it here (seconds; 0 restores the rule); it applies to sessions opened afterwards.
void setSftpIdleLimitForTests(int seconds);

// "ip:port" of our end of an SFTP handle's SSH connection; "" for another handle (tests).
std::string sftpLocalAddressForTests(int64_t handle);

}  // namespace qx::xfer
