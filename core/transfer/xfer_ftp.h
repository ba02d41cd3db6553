// The FTP/FTPS backend of the transfer handle (libcurl, one easy handle per session, which keeps
// the control connection) and its open.
#pragma once

#include "reply.h"
#include "transfer/transfer.h"

#include <chrono>
#include <string>

namespace qx::xfer {

struct FtpOpenRequest {
    std::string host;
    std::string user;
    std::string password;
    std::string mode;  // "plain", "ftpsExplicit" or "ftpsImplicit"
    std::string pin;   // already normalised
    int port = 21;
    std::chrono::milliseconds timeout{std::chrono::seconds(15)};
};

Record ftpOpen(const FtpOpenRequest& r);

// An operation fails once no byte has moved for max(time-out, 60 s). Tests shorten it here
// (seconds; 0 restores the rule); it applies to sessions opened afterwards.
void setFtpIdleLimitForTests(int seconds);
// The server's current folder on an FTP handle, asked with PWD (tests).
Result<std::string> ftpCurrentFolderForTests(int64_t handle);

// The text FTP paths with CR, LF or NUL are refused with.
inline constexpr const char* kFtpLineBreak = "That path contains a line break or NUL character, which FTP cannot carry";

}  // namespace qx::xfer
