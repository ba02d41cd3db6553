/*
 * Matches a presented bearer token against the stored secret of each enabled client and builds a
 * network caller for the match. The client rows are copied on the GUI thread through runOnMain;
 * the blocking keychain reads and the comparisons then run on the calling thread. Two id lists in
 * the app group defaults, written by setClientListed and read by listed, supply two further flags
 * of that caller.
 */
#include "automation/endpoints/mcp/NetworkClientAuth.h"

#include "automation/control/MainHop.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/text/UuidText.h"
#include "library/records/ServerUser.h"
#include "library/store/ModelContext.h"
#include "security/KeychainStore.h"
#include "security/SecretBackend.h"

#include <QSet>
#include <QStringList>
#include <QVariant>

#include <algorithm>

namespace {

// A value that is not a list, or an item that is not a string, counts as not listed. The match is
// on exact text, so idText has to come from uuidText, the form setClientListed stores.
bool listed(const DefaultsSuite& suite, const QString& key, const QString& idText) {
    const QVariant stored = suite.object(key);
    if (stored.typeId() != QMetaType::QVariantList && stored.typeId() != QMetaType::QStringList) return false;
    for (const QVariant& item : stored.toList())
        if (item.typeId() == QMetaType::QString && item.toString() == idText) return true;
    return false;
}

}  // namespace

namespace NetworkClientAuth {

bool setClientListed(const QString& key, bool allowed, const QUuid& clientID) {
    const QString idText = uuidText(clientID);
    return appGroupDefaults().update(key, [&](const QVariant& stored) -> QVariant {
        // Going through a set means adding an id twice leaves one entry and removing an absent id
        // changes nothing.
        QSet<QString> ids;
        if (stored.typeId() == QMetaType::QVariantList || stored.typeId() == QMetaType::QStringList)
            for (const QVariant& item : stored.toList())
                if (item.typeId() == QMetaType::QString) ids.insert(item.toString());
        if (allowed)
            ids.insert(idText);
        else
            ids.remove(idText);
        if (ids.isEmpty()) return QVariant();
        // A QSet has no fixed order; sorting makes the same ids give the same stored value.
        QStringList sorted(ids.begin(), ids.end());
        sorted.sort();
        return sorted;
    });
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b) {
    const qsizetype length = std::max(a.size(), b.size());
    // Starting at 1 for unequal sizes matters when the padding hides the difference: "ab" against
    // "ab" plus a zero byte yields x ^ y = 0 throughout. volatile keeps the compiler from ending
    // the loop once the result is known.
    volatile unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (qsizetype i = 0; i < length; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a.at(i)) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b.at(i)) : 0;
        difference = static_cast<unsigned char>(difference | (x ^ y));
    }
    return difference == 0;
}

QList<Candidate> enabledClientCandidates(ModelContext* context) {
    QList<Candidate> out;
    if (context == nullptr) return out;
    for (const ServerUser* user : context->fetch<ServerUser>())
        if (user->isEnabled()) out.append({user->id(), user->name(), user->canReadSecrets(), user->canWriteLibrary()});
    return out;
}

Result authenticateNetworkClient(ModelContext* context, const QString& token, const DefaultsSuite& suite) {
    // Refused before any keychain read, so an empty stored secret cannot be matched by an empty
    // token.
    if (token.isEmpty()) return AuthRefusal::unknown;
    const QList<Candidate> candidates = runOnMain([&] { return enabledClientCandidates(context); });
    const QByteArray presented = token.toUtf8();
    std::optional<ControlCaller> caller;
    bool locked = false;
    for (const Candidate& candidate : candidates) {
        const KeychainStore::ReadOutcome stored =
            KeychainStore::readItem(candidate.id, KeychainStore::Slot::secret, true);
        if (stored.kind == KeychainStore::ReadOutcomeKind::locked) {
            locked = true;
            continue;
        }
        if (stored.kind != KeychainStore::ReadOutcomeKind::value) {
            // No Secret Service on the bus is this computer's state, not the client's fault.
            const QString account = KeychainStore::account(candidate.id, KeychainStore::Slot::secret);
            if (KeychainStore::backend()->exists(account) == SecretBackend::Status::unavailable) locked = true;
            continue;
        }
        if (!constantTimeEquals(stored.value.toUtf8(), presented)) continue;
        const QString idText = uuidText(candidate.id);
        caller =
            makeNetworkCaller(candidate, listed(suite, uploadClientsKey, idText), listed(suite, webClientsKey, idText));
    }
    // A match outranks a locked item: if one client's secret is locked and another's matches, the
    // second is let in.
    if (caller) return *caller;
    return locked ? AuthRefusal::keychainLocked : AuthRefusal::unknown;
}

Result authenticateNetworkClient(ModelContext* context, const QString& token) {
    return authenticateNetworkClient(context, token, appGroupDefaults());
}

}  // namespace NetworkClientAuth
