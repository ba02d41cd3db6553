// The SMB2/3 backend of the transfer handle (libsmbclient, one context per handle) and its open.
#pragma once

#include "errors.h"
#include "reply.h"
#include "transfer/transfer.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace qx::xfer {

struct SmbOpenRequest {
    std::string host;
    std::string user;
    std::string password;
    std::string domain;
    std::string share;
    int port = 445;  // 0 means 445
    std::chrono::milliseconds timeout{std::chrono::seconds(15)};
};

Record smbOpen(const SmbOpenRequest& r);

// The path inside the share: split at "/" and "\", empty pieces dropped.
std::vector<std::string> smbSegments(std::string_view path);
// Whether a segment is "..": every operation refuses such a path.
bool smbPathStepsUp(std::string_view path);
// The same pieces joined with single backslashes ("" for the share's root).
std::string smbPath(std::string_view path);
// 445 for 0, else the port.
int smbPort(int port);
// "smb://<host>:<port>/<share>/<segments>", share and segments percent-encoded; none for a host
// that cannot stand in a URL.
std::optional<std::string> smbUrl(std::string_view host, int port, std::string_view share, std::string_view path);

// The stage an SMB failure happened in, kept as the failure's op: the sentence for an errno
// depends on it (a refusal while signing in is a bad login; ENOENT while mounting, a missing share).
inline constexpr std::string_view kSmbStageSignIn = "sign-in";
inline constexpr std::string_view kSmbStageMount = "mount";

// The hints name the port the connection uses.
Explained explainSMB(const Error& failure, int port = 445);

// Operations fail once the server has not answered for max(time-out, 60 s). Tests shorten it
// here (seconds; 0 restores the rule); it applies to sessions opened afterwards.
void setSmbIdleLimitForTests(int seconds);
// Opens whose deadline passed but whose sign-in is still winding down in the background (tests).
int smbOpensWindingDown();

}  // namespace qx::xfer
