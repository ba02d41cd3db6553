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
// The permission bits a Unix-style listing line shows for the file `name` ("-rwxr-xr-x" is
// 0755); -1 when no line names it as a plain file with a readable permission field.
int32_t ftpListingMode(std::string_view listing, std::string_view name, std::time_t now);

}  // namespace qx::xfer
