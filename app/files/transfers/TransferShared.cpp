/*
 * Collects what transfer workers report about progress, failures and cancellation, so that other
 * threads can read it. Each class guards its state with its own mutex, and readers get copies.
 * Handlers and readers supplied by callers are moved or copied out and run after the lock is
 * released, so they may call back into the same object. Failures are split into message and hint
 * as they arrive and become one line of text on request.
 */
#include "files/transfers/TransferShared.h"

#include "common/text/Redaction.h"

#include <QStringList>

#include <limits>

// Tests the room left before adding, since signed overflow is undefined. With a one below the
// maximum and b = 5, a exceeds maximum - 5 and the maximum is returned.
qint64 saturatingAdd(qint64 a, qint64 b) {
    if (b > 0 && a > std::numeric_limits<qint64>::max() - b) return std::numeric_limits<qint64>::max();
    if (b < 0 && a < std::numeric_limits<qint64>::min() - b) return std::numeric_limits<qint64>::min();
    return a + b;
}

namespace {

// An LF that a CR directly precedes belongs to the pair and does not split.
qsizetype nextSplit(const QString& text, qsizetype from) {
    // In "a\r\nb\nc" the LF at index 2 is passed over and 4 is returned.
    for (qsizetype i = text.indexOf(QLatin1Char('\n'), from); i >= 0; i = text.indexOf(QLatin1Char('\n'), i + 1)) {
        if (i == 0 || text.at(i - 1) != QLatin1Char('\r')) return i;
    }
    return -1;
}

}  // namespace

void TransferItemProgress::setCurrent(std::optional<QString> name) {
    std::lock_guard hold(m_mutex);
    m_state.current = std::move(name);
}

void TransferItemProgress::setTotal(qint64 items) {
    std::lock_guard hold(m_mutex);
    m_state.total = items;
}

// Adds to the total where setTotal() replaces it, so a setTotal() that comes later discards what
// was added.
void TransferItemProgress::addTotal(qint64 items) {
    std::lock_guard hold(m_mutex);
    m_state.total += items;
}

void TransferItemProgress::addCompleted(qint64 items) {
    std::lock_guard hold(m_mutex);
    m_state.completed = saturatingAdd(m_state.completed, items);
}

TransferItemProgress::Snapshot TransferItemProgress::snapshot() const {
    std::lock_guard hold(m_mutex);
    return m_state;
}

// Replaces the handler without running the old one. After fire() nothing is stored: the new
// handler runs at once on the calling thread, so a cancellation that came before the install still
// reaches it.
void TransferInterrupt::install(Handler handler) {
    Handler dropped;
    {
        std::lock_guard hold(m_mutex);
        if (!m_fired) {
            // The old handler is destroyed outside the lock: its captures may be anything.
            dropped = std::exchange(m_handler, std::move(handler));
            return;
        }
    }
    if (handler) handler();
}

// Taking the handler out under the lock means it runs at most once, even when two threads fire
// together. The flag is set in the same step, so a racing install() is either taken here or runs
// its own handler.
void TransferInterrupt::fire() {
    Handler taken;
    {
        std::lock_guard hold(m_mutex);
        m_fired = true;
        taken = std::exchange(m_handler, Handler());
    }
    if (taken) taken();
}

bool TransferInterrupt::fired() const {
    std::lock_guard hold(m_mutex);
    return m_fired;
}

// Skips empty lines at the start, takes the first other line as message and all text after it as
// hint. "\nDenied\nAsk the owner" gives "Denied" and "Ask the owner"; "Denied\n" has no hint, as
// nothing follows the LF.
TransferFailureDetail TransferFailures::splitError(const QString& errorText) {
    TransferFailureDetail detail;
    qsizetype start = 0;
    while (start <= errorText.size()) {
        const qsizetype split = nextSplit(errorText, start);
        const qsizetype end = split < 0 ? errorText.size() : split;
        if (end > start) {
            detail.message = errorText.mid(start, end - start);
            if (split >= 0 && split + 1 < errorText.size()) detail.hint = errorText.mid(split + 1);
            return detail;
        }
        if (split < 0) break;
        start = split + 1;
    }
    // No non-empty line at all: the whole text is the message.
    detail.message = errorText;
    return detail;
}

void TransferFailures::record(const QString& name, const QString& errorText) {
    // Redaction comes before the split, so message and hint are both cut from the redacted text.
    TransferFailureDetail detail = splitError(redactUrlUserinfo(errorText));
    detail.id = QUuid::createUuid();
    detail.name = name;
    std::lock_guard hold(m_mutex);
    m_state.count = saturatingAdd(m_state.count, 1);
    if (m_state.stored.size() < keptLimit) m_state.stored.append(detail);
    // Runs for failures beyond keptLimit too, so the flag covers those whose details weren't
    // stored. The first failure is compared with itself and changes nothing.
    if (!m_state.stored.isEmpty() && detail.message != m_state.stored.constFirst().message)
        m_state.messagesAllMatch = false;
}

void TransferFailures::addSucceeded(qint64 items) {
    std::lock_guard hold(m_mutex);
    m_state.succeeded = saturatingAdd(m_state.succeeded, items);
}

TransferFailures::Snapshot TransferFailures::snapshot() const {
    std::lock_guard hold(m_mutex);
    // A list of its own, copied under the lock: one still shared with m_state would be detached
    // or grown by record() on another thread while the caller reads it.
    Snapshot copy = m_state;
    copy.stored.detach();
    return copy;
}

// Gives nothing when no item failed, even if some were renamed; renamedNote() has to be asked for
// those. No lock is held here, because both calls take m_mutex themselves.
std::optional<QString> TransferFailures::summary() const {
    const std::optional<QString> text = failureLine();
    if (!text) return std::nullopt;
    // A failed job still says which items went under other names.
    const std::optional<QString> renamed = renamedNote();
    return renamed ? QString(*text + QStringLiteral("; ") + *renamed) : *text;
}

std::optional<QString> TransferFailures::failureLine() const {
    const Snapshot s = snapshot();
    if (s.count == 0 || s.stored.isEmpty()) return std::nullopt;
    const TransferFailureDetail& first = s.stored.first();
    const qint64 n = s.count;
    QString prefix;
    // With 3 succeeded and 5 failed for one shared reason, the line reads "Copied 3 of 8 items;
    // couldn't copy a, b, c and 2 more: " and the reason.
    if (s.succeeded >= 1)
        prefix = QStringLiteral("Copied %1 of %2 items; ").arg(s.succeeded).arg(saturatingAdd(n, s.succeeded));
    if (n == 1)
        return QString(prefix + QStringLiteral("couldn't copy ") + first.name + QStringLiteral(": ") + first.message);
    QStringList names;
    for (qsizetype i = 0; i < s.stored.size() && i < 3; ++i) names.append(s.stored.at(i).name);
    QString listed = names.join(QStringLiteral(", "));
    if (n >= 4) listed += QStringLiteral(" and %1 more").arg(n - 3);
    if (s.messagesAllMatch)
        return QString(prefix + QStringLiteral("couldn't copy ") + listed + QStringLiteral(": ") + first.message);
    return QString(prefix + QStringLiteral("%1 items couldn't be copied (").arg(n) + listed +
                   QStringLiteral("); causes differ, click for details"));
}

void TransferFailures::recordRenamed(const QString& name, const QString& savedAs) {
    std::lock_guard hold(m_mutex);
    m_renamedCount = saturatingAdd(m_renamedCount, 1);
    if (m_renamed.size() < keptLimit) m_renamed.append({name, savedAs});
}

// Names the first rename and counts the others from m_renamedCount, which goes on growing after
// the list is full: 3 renames give "and 2 more under other names".
std::optional<QString> TransferFailures::renamedNote() const {
    std::lock_guard hold(m_mutex);
    if (m_renamed.isEmpty()) return std::nullopt;
    const auto& [name, savedAs] = m_renamed.constFirst();
    QString note = name + QStringLiteral(" saved as ") + savedAs;
    if (m_renamedCount > 1) note += QStringLiteral(" and %1 more under other names").arg(m_renamedCount - 1);
    return note;
}

void UploadProgressTracker::addCompleted(qint64 bytes) {
    std::lock_guard hold(m_mutex);
    m_completed = saturatingAdd(m_completed, bytes);
}

void UploadProgressTracker::setInFlight(InFlightReader reader) {
    // Declared before the lock so that it is destroyed after the unlock: the old reader's captures
    // then go away without m_mutex held.
    InFlightReader dropped;
    std::lock_guard hold(m_mutex);
    dropped = std::exchange(m_inFlight, std::move(reader));
}

void UploadProgressTracker::clearInFlight() { setInFlight({}); }

QFuture<qint64> UploadProgressTracker::bytes() const {
    qint64 completed = 0;
    InFlightReader reader;
    {
        std::lock_guard hold(m_mutex);
        completed = m_completed;
        reader = m_inFlight;
    }
    if (!reader) return QtFuture::makeReadyFuture(completed);
    // The continuation captures the number and not the tracker, so it doesn't need the tracker
    // alive when the answer comes. 100 bytes completed and 30 in flight give 130.
    return reader().then([completed](qint64 inFlight) { return saturatingAdd(completed, inFlight); });
}
