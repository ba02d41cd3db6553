#pragma once

#include "scm/ui/SecretFormSheet.h"

class SVNTabModel;
class QLabel;
class RevealableSecureField;

// The form that enters the password a working copy's credential is missing from the keyring: the
// credential's name, a masked field, Cancel and Save. Save stores the password for that credential
// and runs the refused operation again; a password the keyring did not take keeps the form open
// and says so. The password lives only in the field until it is stored.
class SVNPasswordSheet : public SecretFormSheet {
    Q_OBJECT
public:
    explicit SVNPasswordSheet(SVNTabModel* model, QWidget* parent = nullptr);

    static QString failureMessage() { return QStringLiteral("Couldn’t store the password in the keyring."); }

    QLabel* headline() const { return headline_; }
    RevealableSecureField* passwordField() const { return password_; }

private:
    QFuture<bool> store() override;
    bool canSave() const override;
    void stored() override;

    SVNTabModel* model_;
    QLabel* headline_ = nullptr;
    RevealableSecureField* password_ = nullptr;
};
