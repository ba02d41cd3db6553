// The sentences and hints of SFTP and FTP failures. The tunnel family reuses classifySFTP.
#pragma once

#include "errors.h"
#include "transfer/transfer.h"

#include <optional>
#include <string_view>

namespace qx::xfer {

// The fixed failures between the FTP certificate check and the classifier.
inline constexpr std::string_view kCertUntrusted = "orvel: certificate untrusted";
inline constexpr std::string_view kCertChanged = "orvel: certificate changed";

Explained classifySFTP(const Error& failure);

struct Classified {
    std::string error;
    std::string hint;
    std::optional<ErrorKind> kind;
    std::optional<CertInfo> hostKey;
};
// FTP: the first matching rule wins; the trust rules carry the recorded certificate.
Classified classify(const Error& failure, const std::optional<CertInfo>& cert);

}  // namespace qx::xfer
