#pragma once

#include "automation/approvals/AutomationRequestCenter.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class ModelContext;

// The person's answer to a pending automation request: approving carries it out (a deletion,
// a time-limited grant or a lasting setting) on the object the request was filed for, declining
// only marks it. Either answer writes one audit entry and one debug line, saves the store and
// updates the waiting count. GUI thread, with the library's main context.
namespace RequestApprovals {

using Clock = std::function<QDateTime()>;

// The span a kind really uses: one it does not offer becomes its first; deletions use once.
GrantSpan correctedSpan(AutomationRequestCenter::Kind kind, std::optional<GrantSpan> span);
// "for 1 hour, until …", or the end text alone.
QString outcomePhrase(GrantSpan span, const QDateTime& until, const QDateTime& now);

struct Performed {
    QString text;
    bool failed = false;
};
// Carries the request out on the object it was filed for; changes nothing when that is gone or
// its name now means another object.
Performed perform(const AutomationRequestCenter::Request& request, ModelContext* context, GrantSpan span,
                  const QDateTime& now);

// None when no request has the id or it is no longer pending.
std::optional<AutomationRequestCenter::Request> approve(AutomationRequestCenter& center, const QUuid& id,
                                                        std::optional<GrantSpan> span, ModelContext* context,
                                                        const Clock& clock = {});
std::optional<AutomationRequestCenter::Request> decline(AutomationRequestCenter& center, const QUuid& id,
                                                        ModelContext* context, const Clock& clock = {});

// The waiting count counts the shared center's pending requests from now on.
void registerWaitingCount();

}  // namespace RequestApprovals
