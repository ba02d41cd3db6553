/*
 * Turns ListTables replies into one list of names, one reply per take call, and tells the caller
 * whether to go on, stop complete or fail. Kept names and continuation names draw on the same byte
 * count, so the bound covers both together.
 */
#include "dynamo/DynamoListing.h"

namespace {

// What a kept name costs beyond its text: the list's and the set's bookkeeping.
constexpr qint64 kNameOverhead = 64;

}  // namespace

bool DynamoContinuations::firstTime(const QString& continuation) {
    if (seen_.contains(continuation)) return false;
    seen_.insert(continuation);
    return true;
}

bool DynamoContinuations::keep(qint64 bytes) {
    bytes_ += bytes;
    return bytes_ <= kMaxBytes;
}

void DynamoContinuations::clear() {
    seen_.clear();
    bytes_ = 0;
}

DynamoTableListing::Step DynamoTableListing::take(const nlohmann::ordered_json& reply) {
    ++pages_;
    // A reply without a TableNames array adds no names, but it still counts as a page and may
    // still carry a continuation.
    if (const auto names = reply.find("TableNames"); names != reply.end() && names->is_array())
        for (const nlohmann::ordered_json& name : *names) {
            if (!name.is_string()) continue;
            const std::string& text = name.get_ref<const std::string&>();
            if (!continuations_.keep(qint64(text.size()) + kNameOverhead))
                return {std::nullopt, QStringLiteral("ListTables gave more table names than Orvel keeps (8 MiB).")};
            names_.append(QString::fromStdString(text));
        }
    const auto next = reply.find("LastEvaluatedTableName");
    if (next == reply.end() || !next->is_string()) return {};
    const QString name = QString::fromStdString(next->get<std::string>());
    // Checked only once a next page is named, so a listing whose 1,000th reply is its last still
    // completes.
    if (pages_ >= kMaxPages)
        return {std::nullopt, QStringLiteral("ListTables did not come to an end after 1,000 pages.")};
    // A QString holds two bytes per UTF-16 unit, so "orders" costs 6 * 2 + 64 = 76 here.
    if (!continuations_.keep(qint64(name.size()) * 2 + kNameOverhead))
        return {std::nullopt, QStringLiteral("ListTables gave more table names than Orvel keeps (8 MiB).")};
    // A reply that points back where it was is no listing.
    if (!continuations_.firstTime(name))
        return {std::nullopt,
                QStringLiteral("ListTables led back to a page it gave before, so the listing stopped there.")};
    return {name, std::nullopt};
}
