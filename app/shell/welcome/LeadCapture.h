#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Hands the address typed on the welcome window's e-mail step to the lead endpoint of the build:
// one HTTPS POST, fire and forget, its outcome only in the diagnostic log.
namespace LeadCapture {

// The configured endpoint: an https address that is not a placeholder ("example."); none
// otherwise, so a build without one (or with a clear-text one) never sends an address.
std::optional<QUrl> leadEndpointURL(const QString& configured);
std::optional<QUrl> leadEndpointURL();
bool hasLeadEndpoint();

// The compact JSON body: email, platform, product, channel, version, consent.
QByteArray requestBody(const QString& email, const QString& bundleId, const QString& version);

// Posts the address and returns at once. GUI thread.
void submitLeadEmail(const QString& email);

}  // namespace LeadCapture
