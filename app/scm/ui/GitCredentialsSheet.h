#pragma once

#include "scm/ui/SecretFormSheet.h"

class GitTabModel;
class QLineEdit;
class RevealableSecureField;

// The remote credentials form: the user name remembered for HTTPS remotes and
// the access token kept in the secret store. Save stores both and asks to
// close; a token the store did not take keeps the form open and says so.
class GitCredentialsSheet : public SecretFormSheet {
    Q_OBJECT
public:
    explicit GitCredentialsSheet(GitTabModel* model, QWidget* parent = nullptr);

    QLineEdit* userField() const { return user_; }
    RevealableSecureField* tokenField() const { return token_; }

private:
    QFuture<bool> store() override;

    GitTabModel* model_;
    QLineEdit* user_ = nullptr;
    RevealableSecureField* token_ = nullptr;
};
