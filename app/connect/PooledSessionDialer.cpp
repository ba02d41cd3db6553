/*
 * Condenses a filled-in credential to one fixed-length text.
 */
#include "connect/PooledSessionDialer.h"

#include "common/text/UuidText.h"

#include <QCryptographicHash>

namespace AutomationSessionPool {

QString credentialDigest(const ConnectorRequest& filled) {
    // The separator keeps the field borders in the hash: without it identity "ab" with secret "c"
    // would join to the same text as "a" with "bc".
    const QChar separator(0x1F);
    const QString joined = filled.identity.value_or(QString()) + separator + filled.secret.value_or(QString()) +
                           separator + filled.keyPassphrase.value_or(QString()) + separator +
                           (filled.credentialID ? uuidText(*filled.credentialID) : QString());
    return QString::fromLatin1(QCryptographicHash::hash(joined.toUtf8(), QCryptographicHash::Sha256).toHex());
}

}  // namespace AutomationSessionPool
