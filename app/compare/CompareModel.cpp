/*
 * Turns comparison statuses into text and back, hashes and counts items, and mirrors results so
 * that A and B trade places. Mirroring nests: a session exchanges its own left and right fields,
 * then passes its mode on to the file rows or the folder items, which mirror themselves. The
 * functions return new values and leave their input alone, so a swapped copy can exist beside its
 * source.
 */
#include "compare/CompareModel.h"

#include <QHashFunctions>

QString compareStatusText(CompareStatus status) {
    switch (status) {
    case CompareStatus::Identical:
        return QStringLiteral("identical");
    case CompareStatus::Changed:
        return QStringLiteral("changed");
    case CompareStatus::OnlyLeft:
        return QStringLiteral("onlyLeft");
    case CompareStatus::OnlyRight:
        return QStringLiteral("onlyRight");
    case CompareStatus::Unreadable:
        return QStringLiteral("unreadable");
    }
    return {};
}

// Parses by comparing with what compareStatusText gives, so the spellings live in one place. A new
// status must join this list or its text will not be parsed.
std::optional<CompareStatus> compareStatusFromText(const QString& text) {
    for (const auto status : {CompareStatus::Identical, CompareStatus::Changed, CompareStatus::OnlyLeft,
                              CompareStatus::OnlyRight, CompareStatus::Unreadable}) {
        if (compareStatusText(status) == text) return status;
    }
    return std::nullopt;
}

CompareItem CompareItem::swapped() const {
    CompareItem item = *this;
    if (status == CompareStatus::OnlyLeft)
        item.status = CompareStatus::OnlyRight;
    else if (status == CompareStatus::OnlyRight)
        item.status = CompareStatus::OnlyLeft;
    std::swap(item.leftSize, item.rightSize);
    std::swap(item.leftModified, item.rightModified);
    // A reason names its side first, so "A: Permission denied" becomes "B: Permission denied". The
    // else keeps the second test from turning it back.
    if (item.reason.startsWith(QLatin1String("A: ")))
        item.reason.replace(0, 1, QStringLiteral("B"));
    else if (item.reason.startsWith(QLatin1String("B: ")))
        item.reason.replace(0, 1, QStringLiteral("A"));
    return item;
}

namespace {

// The flag sets no date apart from a date at millisecond 0. Hashing the instant gives equal dates
// in different time zones the same hash, as operator== requires.
size_t hashDate(const std::optional<QDateTime>& date, size_t seed) {
    return date ? qHashMulti(seed, true, date->toMSecsSinceEpoch()) : qHash(false, seed);
}

size_t hashSize(const std::optional<qint64>& size, size_t seed) {
    return size ? qHashMulti(seed, true, *size) : qHash(false, seed);
}

}  // namespace

// rawPath takes part in operator== but not here: equal items still hash alike, and items differing
// in it alone merely collide.
size_t qHash(const CompareItem& item, size_t seed) noexcept {
    seed = qHashMulti(seed, item.relativePath, static_cast<int>(item.status), item.reason);
    seed = hashSize(item.leftSize, seed);
    seed = hashSize(item.rightSize, seed);
    seed = hashDate(item.leftModified, seed);
    return hashDate(item.rightModified, seed);
}

size_t qHash(const SyncEntry& entry, size_t seed) noexcept {
    return hashDate(entry.modified,
                    qHashMulti(seed, entry.relativePath, entry.isDirectory, entry.size, entry.unreadable));
}

CompareCounts::CompareCounts(const QList<CompareItem>& items) {
    for (const CompareItem& item : items) {
        switch (item.status) {
        case CompareStatus::Identical:
            ++identical;
            break;
        case CompareStatus::Changed:
            ++changed;
            break;
        case CompareStatus::OnlyLeft:
            ++onlyLeft;
            break;
        case CompareStatus::OnlyRight:
            ++onlyRight;
            break;
        case CompareStatus::Unreadable:
            ++unreadable;
            break;
        }
    }
}

FileComparison FileComparison::swapped() const {
    const auto* text = std::get_if<Text>(&value);
    if (!text) return *this;
    Text mirrored = *text;
    for (AlignedRow& row : mirrored.rows) {
        switch (row.kind) {
        case RowKind::Delete:
            row.kind = RowKind::Insert;
            break;
        case RowKind::Insert:
            row.kind = RowKind::Delete;
            break;
        case RowKind::Equal:
        case RowKind::Replace:
            break;
        // continue belongs to the loop, so these rows skip swapSides. A hunk row carries its
        // header in oldLine, and an exchange would move it away.
        case RowKind::Hunk:
        case RowKind::Meta:
        case RowKind::Fold:
            continue;
        }
        row.swapSides();
    }
    return FileComparison{mirrored};
}

CompareSession CompareSession::swapped() const {
    CompareSession session = *this;
    std::swap(session.left, session.right);
    std::swap(session.leftDisplay, session.rightDisplay);
    std::swap(session.leftReadOnly, session.rightReadOnly);
    if (const auto* folder = std::get_if<FolderComparison>(&mode)) {
        FolderComparison mirrored;
        mirrored.items.reserve(folder->items.size());
        for (const CompareItem& item : folder->items) mirrored.items.append(item.swapped());
        // Mirroring moves items between the two one-sided counts alone, so no recount is needed.
        mirrored.counts = folder->counts;
        std::swap(mirrored.counts.onlyLeft, mirrored.counts.onlyRight);
        session.mode = mirrored;
    } else {
        session.mode = std::get<FileComparison>(mode).swapped();
    }
    if (rescan) {
        // The fresh session's own rescan is wrapped by its swapped() too, so later rescans stay
        // mirrored; swapping twice wraps twice and restores the order.
        const CompareRescan unswapped = rescan;
        session.rescan = [unswapped] {
            return unswapped().then([](const std::optional<CompareSession>& fresh) -> std::optional<CompareSession> {
                if (!fresh) return std::nullopt;
                return fresh->swapped();
            });
        };
    }
    return session;
}
