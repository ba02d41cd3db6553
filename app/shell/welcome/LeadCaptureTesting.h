#pragma once

// Test hooks of lead capture: another endpoint text, bundle id, authority and time-out in place
// of the build's; none restores the build's.

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <optional>

namespace LeadCapture {

namespace testing {
void setEndpoint(std::optional<QString> endpoint);
void setBundleId(std::optional<QString> bundleId);
void setAddedCaCertificates(const QList<QSslCertificate>& authorities);
void setTimeoutMs(int ms);
}  // namespace testing

}  // namespace LeadCapture
