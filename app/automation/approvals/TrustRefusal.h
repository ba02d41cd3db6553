#pragma once

#include "security/TrustChallenge.h"

#include <nlohmann/json.hpp>

// The one refusal a verb gives when a server shows an SSH host key or TLS certificate that the
// person has not trusted, or one that differs from the pin: ok false, the key's summary, the
// message and what the agent may do next. Not encoded: the verb may add keys first.
nlohmann::ordered_json trustRefusalReply(const TrustChallenge& challenge);
