#pragma once

#include "automation/approvals/RequestSubjects.h"

#include <QString>

// What approving a request would do, in plain words, written once when the request is filed
// from its resolved subject. GUI thread only: it reads model objects.
namespace RequestConsequences {

QString consequences(const RequestSubjects::Subject& subject);

}  // namespace RequestConsequences
