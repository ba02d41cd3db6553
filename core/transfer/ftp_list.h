// The FTP LIST reply, in the Unix "ls -l" and DOS forms. A link is not a folder; "total" lines
// and lines neither form reads are skipped.
#pragma once

#include "transfer/transfer.h"

#include <ctime>
#include <string_view>
#include <vector>

namespace qx::xfer {

// `now` places "Mon DD HH:MM" dates (no year) in the last twelve months.
std::vector<Entry> parseFtpList(std::string_view listing, std::time_t now);

}  // namespace qx::xfer
