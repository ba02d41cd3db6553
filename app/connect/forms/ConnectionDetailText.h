#pragma once

#include "library/records/ConnectionFields.h"
#include "library/records/ConnectionKind.h"

#include <QString>

class Credential;

// The one-line description of where a connection points, kept in its detail. The editor's
// save and the automation verbs build it the same way; a pure function of its inputs.
namespace ConnectionDetailText {

// The five server databases, which have an encryption choice and certificate files.
bool isServerDatabase(ConnectionKind kind);

// " · " (a space, U+00B7, a space).
QString separator();

// "host" or "host:port"; the kind's default port is left out; "" without a host.
QString addressText(const ConnectionFields& fields, ConnectionKind kind);

// The line for the kind. The credential's label is used only for s3 and azureBlob. A TLS
// text that names no mode reads as verifying, like everywhere else.
QString detailText(ConnectionKind kind, const ConnectionFields& fields, const Credential* credential);

}  // namespace ConnectionDetailText
