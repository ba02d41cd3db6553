#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <optional>

class ControlService;
class ModelContext;
struct ControlCaller;
struct ControlRequest;

// secret.list describes workspace secrets without their values; secret.get hands one value to a
// caller that may read secrets, for a secret marked readable or covered by a live grant of that
// caller. Both run on the endpoint's thread; the store is read on the GUI thread, the keychain
// never there.
namespace SecretVerbs {

// A plain copy of a secret's description, made on the GUI thread.
struct SecretInfo {
    QUuid id;
    QString name;
    QString service;
    QString envVar;
    QString workspace;  // "" when it has none
    bool readable = false;
    // No record of another kind shares its id (and so its keychain item).
    bool ownsItem = true;
};

// Both filters optional and compared ignoring letter case; a workspace text, even an empty one,
// drops the secrets without a workspace. In the store's order.
QList<SecretInfo> findSecrets(ModelContext* context, const std::optional<QString>& name,
                              const std::optional<QString>& workspace);

// name, service, envVar, workspace, hasValue (the value is not read), readable.
nlohmann::ordered_json secretRecord(const SecretInfo& secret);

QByteArray secretList(ModelContext* context, const std::optional<QString>& workspace);
// The checks in order: rights, name, matches, readable or the caller's grant, keychain value.
QByteArray secretGet(ModelContext* context, const ControlRequest& request, const ControlCaller& caller);

// Puts both handlers into the service, over its context.
void install(ControlService& service);

}  // namespace SecretVerbs
