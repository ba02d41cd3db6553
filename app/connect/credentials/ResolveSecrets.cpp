#include "connect/ssh/AskedLogin.h"
#include "connect/engines/ConnectorRequest.h"
#include "connect/CoreCallExecutor.h"
#include "security/KeychainStore.h"
#include "security/SSHKeyField.h"

ConnectorRequest ConnectorRequest::resolveSecrets() const {
    ConnectorRequest filled = *this;
    if (filled.credentialID) {
        // Replaced even when missing: a value the request held must not stand in for the store's.
        filled.secret = KeychainStore::read(*filled.credentialID, SecretSlot::secret);
        filled.keyPassphrase = KeychainStore::read(*filled.credentialID, SecretSlot::passphrase);
    }
    if (filled.credentialType == CredentialType::sshKey) filled.secret = SSHKeyField::resolveKeyText(filled.secret);
    if (filled.tunnel) filled.tunnel = filled.tunnel->resolvingSecrets();
    if (filled.asksForLogin && !filled.credentialID) {
        const AskedLogin::Outcome outcome = AskedLogin::resolve(filled);
        if (outcome.isLogin()) {
            filled.identity = outcome.user;
            filled.secret = outcome.password;
            filled.credentialType = CredentialType::usernamePassword;
            filled.askedLoginProblem.reset();
        } else {
            filled.askedLoginProblem = outcome.message;
        }
    }
    return filled;
}

QFuture<ConnectorRequest> ConnectorRequest::withSecrets() const {
    // The executor binds the caller tag read here inside the job, so the asked login refuses an
    // automation caller there as it would here.
    return CoreCallExecutor::shared().submit([copy = *this] { return copy.resolveSecrets(); },
                                             CoreCallPriority::userInitiated, ConnectionLog::taskCaller());
}
