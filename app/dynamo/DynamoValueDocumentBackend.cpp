/*
 * Lets one attribute, a whole item or a new item be opened, checked for changes and saved as a
 * JSON document. The document is the text jsonText gives, and its stamp is the size and SHA-256 of
 * those bytes, which is how a change in the table is noticed. save refuses unfit input before it
 * sends anything, then reads the item, compares stamps, writes, and reads the item back for the
 * receipt; a new item goes straight to the write. The requests are chained callbacks that share
 * one SaveRun, and each callback either finishes it or starts the next request.
 */
#include "dynamo/DynamoValueDocumentBackend.h"

#include "common/threads/MainThread.h"
#include "common/text/Sha256.h"
#include "dynamo/DynamoItemEvents.h"
#include "dynamo/DynamoJSONReader.h"

#include <QCryptographicHash>
#include <QPromise>

#include <algorithm>
#include <memory>

namespace {

using Backend = DynamoValueDocumentBackend;
using Kind = DocumentError::Kind;
using SaveResult = DocumentBackend::SaveResult;
using StatResult = DocumentBackend::StatResult;
using ItemOutcome = DynamoOutcome<std::optional<DynamoItem>>;

const QString kKeyHint =
    QStringLiteral("A key addresses the item, so changing it would add a second item rather than change this one.");

DocumentError failure(Kind kind, const QString& message, std::optional<QString> hint = std::nullopt) {
    DocumentError e;
    e.kind = kind;
    e.message = message;
    e.hint = std::move(hint);
    return e;
}

DocumentError changedElsewhere(const QString& table) {
    return failure(Kind::conflict, QStringLiteral("This changed in ") + table + QStringLiteral(" after it was opened."),
                   QStringLiteral("Saving now would overwrite that change."));
}

// Used once the condition of a write has failed. An item already missing at save's first read is
// reported there as notFound instead.
DocumentError noLongerThere() {
    return failure(Kind::conflict, QStringLiteral("This item is no longer there."),
                   QStringLiteral("It was deleted while the tab was open. Saving would have recreated it as a stub."));
}

// Nothing is returned only when the target is an attribute the item does not have; for the other
// targets the item as a whole is the value.
std::optional<DynamoValue> valueIn(const Backend::Target& target, const DynamoItem& item) {
    if (target.kind != Backend::Target::Kind::attribute) return DynamoValue::map(item);
    const auto it = item.find(target.attribute);
    if (it == item.end()) return std::nullopt;
    return it->second;
}

// Recognised by the message text, case-sensitively, so it depends on the engine passing the
// service's wording on.
bool isConditionFailure(const DynamoDBError& error) {
    return error.message.contains(QLatin1String("ConditionalCheckFailed"));
}

// The emulator used in the tests compares lists and maps by identity, so a condition on their
// value never holds: for those the write keeps only the existence condition.
bool comparesByValue(const DynamoValue& value) {
    return value.kind() != DynamoValue::Kind::list && value.kind() != DynamoValue::Kind::map;
}

// What one save carries from request to request: plain values, never the connection.
struct SaveRun {
    // The run holds what the callbacks need, because they can run after save has returned.
    DynamoDBEngine engine;
    QString table;
    DynamoItem key;
    QString partitionKey;
    Backend::Target target;
    std::optional<QUuid> connectionID;
    DynamoValue value;  // what is written: the attribute's value or the whole item
    // Started by save after its last refusal and resolved through finish.
    QPromise<SaveResult> promise;

    // Every path through the callbacks has to end here exactly once. If the run were dropped
    // first, the promise's destructor would cancel the future and the caller would get no result.
    void finish(SaveResult result) {
        promise.addResult(std::move(result));
        promise.finish();
    }
    void fail(const DocumentError& error) { finish(SaveResult(error)); }
    void succeed(const DynamoValue& saved, QStringList warnings = {}) {
        SaveReceipt receipt;
        // Stamped from what the table now holds, as far as it is known, so that the next save
        // compares against this write and not against the text first opened.
        receipt.stamp = Backend::stamp(saved);
        receipt.wasAtomic = true;
        receipt.warnings = std::move(warnings);
        finish(SaveResult(std::move(receipt)));
    }
};
using Run = std::shared_ptr<SaveRun>;

// The write is done: read the item back for its stamp and for the tabs.
void readBack(const Run& run, const DynamoItem& key, bool created) {
    // The key is a parameter of its own because a new item's key comes from the edited text, not
    // from run->key.
    run->engine.getItem(run->table, key).then([run, created](const ItemOutcome& read) {
        if (!read.ok()) {
            // The write stands: failing now would make the next save meet the person's own write.
            const DynamoDBError& e = read.error;
            const QString why = e.hint && !e.hint->isEmpty() ? e.message + u' ' + *e.hint : e.message;
            return run->succeed(run->value, {QStringLiteral("Saved, but the item could not be read back: ") + why});
        }
        // The item went away again after the write. The save still succeeded, but there is no item
        // to announce to the tabs.
        if (!*read.value) return run->succeed(run->value);
        // Copied because read refers to the future's result, while the lambda posted below runs
        // later.
        const DynamoItem item = **read.value;
        const std::optional<DynamoValue> saved = valueIn(run->target, item);
        // This continuation may run on another thread, so the event is handed to the main one. Its
        // data is captured by value and does not depend on the run.
        MainThread::post([connectionID = run->connectionID, table = run->table, item, created] {
            DynamoItemEvents::shared().post(connectionID, table, item, created);
        });
        // If the item read back does not have the attribute, the value that was sent stands in for
        // it.
        run->succeed(saved ? *saved : run->value);
    });
}

// A failed attribute condition: the item went, or the attribute changed since it was read.
void explainFailedCondition(const Run& run) {
    // The failed condition does not say which of the two causes applied, so the item is read once
    // more. If that read fails as well, the answer is still a conflict, because the condition did
    // fail.
    run->engine.getItem(run->table, run->key).then([run](const ItemOutcome& read) {
        if (read.ok() && !*read.value) return run->fail(noLongerThere());
        run->fail(changedElsewhere(run->table));
    });
}

void write(const Run& run, const DynamoItem& current) {
    if (run->target.kind == Backend::Target::Kind::attribute) {
        // The value just read becomes the condition of the update, which covers the time between
        // that read and the write. If it was "a" and another writer stores "b" in between, the
        // condition fails and explainFailedCondition reports the conflict.
        const std::optional<DynamoValue> held = valueIn(run->target, current);
        // An attribute missing from the item takes the conditional path too, with held passed on
        // as nothing.
        const bool holding = !held || comparesByValue(*held);
        QFuture<DynamoDone> sent = holding ? run->engine.updateAttributeHolding(run->table, run->key, run->partitionKey,
                                                                                run->target.attribute, run->value, held)
                                           : run->engine.updateAttribute(run->table, run->key, run->partitionKey,
                                                                         run->target.attribute, run->value);
        sent.then([run, holding](const DynamoDone& done) {
            if (done.ok()) return readBack(run, run->key, false);
            // Without a condition on the value, a failed check can only concern the item's
            // existence, so documentError can name the cause without another read.
            if (holding && isConditionFailure(done.error)) return explainFailedCondition(run);
            run->fail(Backend::documentError(done.error, false));
        });
        return;
    }
    // The edited members are sent as one complete item, not as a difference from the one that was
    // read.
    DynamoItem item = run->value.members();
    run->engine.replaceItem(run->table, item, run->partitionKey).then([run](const DynamoDone& done) {
        // run->key still addresses the item, since save has refused any edit that changes a key of
        // a whole item.
        if (done.ok()) return readBack(run, run->key, false);
        run->fail(Backend::documentError(done.error, false));
    });
}

}  // namespace

// Both the opened text and the stamps come from this one rendering, so a change to the layout of
// jsonText changes the tags as well.
QByteArray DynamoValueDocumentBackend::documentData(const DynamoValue& value) { return value.jsonText(0).toUtf8(); }

DocumentStamp DynamoValueDocumentBackend::stamp(const DynamoValue& value) {
    const QByteArray data = documentData(value);
    DocumentStamp s;
    // Counted in UTF-8 bytes, not in characters.
    s.size = data.size();
    s.entityTag = sha256HexString(QCryptographicHash::hash(data, QCryptographicHash::Sha256));
    return s;
}

std::optional<DynamoValue> DynamoValueDocumentBackend::targetValue(const DynamoItem& item) const {
    return valueIn(target, item);
}

// creating decides what a failed condition means: a new item requires that none with its keys
// exists, the other writes require that the item is there.
DocumentError DynamoValueDocumentBackend::documentError(const DynamoDBError& error, bool creating) {
    // Tested before the status code, because otherwise this answer would end up as a plain server
    // error.
    if (isConditionFailure(error)) {
        if (!creating) return noLongerThere();
        return failure(Kind::unsupported, QStringLiteral("An item with these keys already exists."),
                       QStringLiteral("Creating it would have replaced that item entirely. Open the existing item "
                                      "and edit it instead."));
    }
    // No answer from the service at all: the network or the address.
    if (error.transport || !error.statusCode) return failure(Kind::connectivity, error.message);
    return failure(Kind::server, error.message, error.hint);
}

DocumentIdentity DynamoValueDocumentBackend::identity() const {
    return DocumentIdentity{DocumentProvider::cellValue, connectionID, origin, std::nullopt, path};
}

DocumentCapabilities DynamoValueDocumentBackend::capabilities() const {
    DocumentCapabilities c;
    const std::optional<QString> refusal = writeRefusal();
    // save repeats both checks, so a caller that ignores canWrite is still refused.
    c.canWrite = !isKeyAttributeDocument() && !refusal;
    c.conflictDetection = DocumentConflictDetection::entityTag;
    c.atomicReplacement = true;
    c.readOnlyReason = refusal;
    return c;
}

QFuture<DocumentBackend::LoadResult> DynamoValueDocumentBackend::load() const {
    // Answered from the value already held, without a request. Its stamp therefore describes the
    // value as it was opened, which is what a later save has to be compared with.
    return QtFuture::makeReadyFuture(LoadResult(LoadedDocument{documentData(original), stamp(original), {}}));
}

QFuture<DocumentBackend::StatResult> DynamoValueDocumentBackend::stat() const {
    // A new item has nothing in the table to look up, so it reports the stamp of its starting text
    // and appears unchanged.
    if (target.kind == Target::Kind::newItem)
        return QtFuture::makeReadyFuture(StatResult(std::optional<DocumentStamp>(stamp(original))));
    // target is copied into the callback so that it does not need the backend when the reply
    // arrives.
    return DynamoDBEngine(config).getItem(table, key).then([target = target](const ItemOutcome& read) -> StatResult {
        if (!read.ok()) return documentError(read.error, false);
        // No stamp means that the item is gone. An item that merely lacks the attribute gets the
        // stamp of null, the same substitute save uses, so the two agree.
        if (!*read.value) return std::optional<DocumentStamp>();
        return std::optional<DocumentStamp>(stamp(valueIn(target, **read.value).value_or(DynamoValue::null())));
    });
}

// Checks that need no request come first, so refused input leaves the table untouched. Their order
// matters: the text has to parse before it can be shaped, and an emptied set is just a list until
// shaped has restored its kind.
QFuture<DocumentBackend::SaveResult> DynamoValueDocumentBackend::save(const QByteArray& data,
                                                                      const std::optional<DocumentStamp>& expected,
                                                                      const DocumentPayload&, bool overwrite) const {
    const auto refused = [](const DocumentError& e) { return QtFuture::makeReadyFuture(SaveResult(e)); };
    if (const std::optional<QString> refusal = writeRefusal()) return refused(failure(Kind::readOnly, *refusal));
    if (isKeyAttributeDocument())
        return refused(failure(Kind::readOnly, QStringLiteral("A key attribute can't be edited here."), kKeyHint));

    const DynamoValue::ParseResult parsed = DynamoJSONReader::read(data);
    if (!parsed.ok())
        return refused(failure(Kind::unsupported,
                               QStringLiteral("This isn't valid JSON. Line ") + QString::number(parsed.error.line) +
                                   QStringLiteral(": ") + parsed.error.message + u'.',
                               QStringLiteral("The value is written back as JSON, so it has to parse first. Your "
                                              "edits are still here.")));
    // Has to happen before anything is compared or written. Without it a binary key would still be
    // a string here and would look changed although nobody touched it.
    const DynamoValue value = parsed.value->shaped(original);
    // If tags was a string set and the text now has "tags": [], the path found is tags and the
    // save is refused. The same [] passes where the original was a list.
    if (const std::optional<QString> empty = value.emptySetPath())
        return refused(
            failure(Kind::unsupported,
                    QStringLiteral("A set can't be empty in DynamoDB, and ") + *empty + QStringLiteral(" is."),
                    QStringLiteral("There is no empty set to save: remove the attribute instead, by "
                                   "deleting its line from the item.")));

    // Must come before the key checks: members() is empty for anything but a map, so a list would
    // be reported as a changed or missing key.
    if (target.kind != Target::Kind::attribute && value.kind() != DynamoValue::Kind::map)
        return refused(
            failure(Kind::unsupported, QStringLiteral("An item has to be a JSON object."),
                    QStringLiteral("The top level names the attributes, so a list or a bare value can't be one.")));
    const DynamoItem& members = value.members();

    auto run = std::make_shared<SaveRun>(
        SaveRun{DynamoDBEngine(config), table, key, partitionKey, target, connectionID, value, {}});
    // Taken before any request is sent. The refusals further down return a ready future of their
    // own and drop this one together with the run.
    QFuture<SaveResult> result = run->promise.future();

    if (target.kind == Target::Kind::wholeItem) {
        for (const QString& name : keyNames) {
            const auto mine = members.find(name);
            const auto held = key.find(name);
            // A key counts as unchanged when it is absent on both sides or equal on both. Deleting
            // its line is refused, and so is changing 1 to 1.0, because numbers compare as text.
            const bool same = (mine == members.end() && held == key.end()) ||
                              (mine != members.end() && held != key.end() && mine->second == held->second);
            if (!same)
                return refused(failure(
                    Kind::readOnly,
                    QStringLiteral("A key can't be changed here, and ") + name + QStringLiteral(" is one."), kKeyHint));
        }
    }
    if (target.kind == Target::Kind::newItem) {
        QStringList names(keyNames.cbegin(), keyNames.cend());
        // Sorted so that the key named in the refusal does not depend on the order of keyNames:
        // with id and date both missing, date is reported.
        std::sort(names.begin(), names.end());
        // Collected from the edited text, because the new item is read back under these keys.
        DynamoItem newKey;
        for (const QString& name : names) {
            const auto it = members.find(name);
            if (it == members.end())
                return refused(
                    failure(Kind::unsupported,
                            QStringLiteral("A new item needs its key, and ") + name + QStringLiteral(" is missing."),
                            QStringLiteral("Every item is addressed by its keys, so they cannot be left "
                                           "out.")));
            newKey.insert_or_assign(name, it->second);
        }
        run->promise.start();
        // There is no stored item to compare stamps with. If one with these keys exists, the
        // write's condition fails, and the true passed to documentError selects the message for
        // that.
        run->engine.createItem(table, members, partitionKey).then([run, newKey](const DynamoDone& done) {
            if (!done.ok()) return run->fail(documentError(done.error, true));
            readBack(run, newKey, true);
        });
        return result;
    }

    run->promise.start();
    // Without a tag the comparison below is skipped: when overwriting, when the caller has no
    // stamp, or when the stamp carries no tag. Overwriting does not lift the conditions of the
    // write itself.
    const std::optional<QString> expectedTag = overwrite || !expected ? std::nullopt : expected->entityTag;
    // Needed even when overwriting, since write takes its condition from the current value and a
    // missing item has to end the save here.
    run->engine.getItem(table, key).then([run, expectedTag](const ItemOutcome& read) {
        if (!read.ok()) return run->fail(documentError(read.error, false));
        if (!*read.value)
            return run->fail(failure(Kind::notFound, QStringLiteral("This item is no longer in ") + run->table + u'.',
                                     QStringLiteral("It was deleted after the tab was opened, so there is nothing to "
                                                    "save it to.")));
        const DynamoItem& current = **read.value;
        // An attribute removed since it was opened is compared as null, so it counts as a change
        // unless the opened value was null too.
        if (expectedTag && stamp(valueIn(run->target, current).value_or(DynamoValue::null())).entityTag != *expectedTag)
            return run->fail(changedElsewhere(run->table));
        write(run, current);
    });
    return result;
}
