#include "automation/approvals/AuditLog.h"

#include "automation/approvals/AgentAuditEntry.h"
#include "automation/approvals/TrustRequestCenter.h"
#include "common/DebugLog.h"
#include "library/store/ModelContext.h"
#include "library/store/Trim.h"

namespace {

// Main thread only, like the contexts the writers use; never stored.
int g_auditWritesSincePrune = 0;
std::function<int()> g_otherRequestCount;

}  // namespace

namespace AuditLog {

void insert(AgentAuditEntry* entry, ModelContext* context) { insert(entry, context, QDateTime::currentDateTime()); }

void insert(AgentAuditEntry* entry, ModelContext* context, const QDateTime& now) {
    if (!entry || !context) return;
    context->insert(entry);
    if (const auto error = context->save()) {
        logAgentActivityWriteFailed(error->description());
        // Left in the shared context, the entry would go out with every later save of the
        // library and fail each one along with it.
        context->discardInsert(entry);
    }
    if (++g_auditWritesSincePrune >= pruneInterval) {
        g_auditWritesSincePrune = 0;
        prune(context, now);
    }
}

void prune(ModelContext* context) { prune(context, QDateTime::currentDateTime()); }

void prune(ModelContext* context, const QDateTime& now) {
    // Calendar days in local time; an invalid cut-off keeps every entry on age. A failure is
    // rolled back and dropped: the next trim repeats the work.
    (void)trimByAgeAndCount<AgentAuditEntry>(context, now.toLocalTime().addDays(-retentionDays), maximumEntries);
}

int writesSincePrune() { return g_auditWritesSincePrune; }

void resetWriteCounter() { g_auditWritesSincePrune = 0; }

Badge& Badge::shared() {
    static Badge* badge = new Badge();
    return *badge;
}

void setOtherRequestCount(std::function<int()> source) { g_otherRequestCount = std::move(source); }

void updateDockBadge() {
    const int others = g_otherRequestCount ? qMax(0, g_otherRequestCount()) : 0;
    Badge& badge = Badge::shared();
    badge.count_ = int(TrustRequestCenter::shared().pending().size()) + others;
    Q_EMIT badge.countUpdated(badge.count_);
}

}  // namespace AuditLog

#include "moc_AuditLog.cpp"
