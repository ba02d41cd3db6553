// Texts the transfer backends build from outside input: quoted names in messages, URL pieces.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx::xfer {

// A double-quoted text with '"' and '\' escaped and control bytes as \xNN.
std::string quotedText(std::string_view s);

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX, so a URL parser reads the piece back whole.
std::string percentEncode(std::string_view segment);

// A host fit to stand in a URL: letters, digits, ".", "-", "_", or an IPv6 literal (returned in
// brackets); none for anything else.
std::optional<std::string> urlHost(std::string_view host);

}  // namespace qx::xfer
