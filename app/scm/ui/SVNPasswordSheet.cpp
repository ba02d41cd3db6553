/*
 * Fills the shared secret form with what a working copy's missing password needs: a headline
 * naming the credential, one field and the failure text. The base class drives it through three
 * overrides, which tell whether Save is possible, start the storing and tidy up afterwards. The
 * storing itself is the model's work.
 */
#include "scm/ui/SVNPasswordSheet.h"

#include "scm/SVNTabModel.h"
#include "widgets/ui/RevealableSecureField.h"
#include "widgets/ui/UiStyle.h"

#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

SVNPasswordSheet::SVNPasswordSheet(SVNTabModel* model, QWidget* parent) : SecretFormSheet(parent), model_(model) {
    setObjectName(QStringLiteral("svnPasswordForm"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    // The credential's name is read once, when the form is built. If the model has none missing by
    // then, the quotes stay empty.
    headline_ =
        UiStyle::plainLabel(tr("Enter the password of “%1”").arg(model_->missingPassword().value_or(QString())));
    headline_->setFont(UiStyle::font(13, QFont::DemiBold));
    headline_->setWordWrap(true);
    QLabel* about =
        UiStyle::plainLabel(tr("Stored in your keyring for this credential, and used to sign in to this repository."));
    about->setWordWrap(true);
    about->setFont(UiStyle::font(12));
    UiStyle::setTextColor(about, UiStyle::secondary(palette()));
    stack->addWidget(headline_);
    stack->addWidget(about);

    auto* form = new QFormLayout;
    password_ = new RevealableSecureField(tr("Password"), QString(), std::nullopt, this);
    password_->setObjectName(QStringLiteral("svnPasswordField"));
    password_->addTo(form);
    stack->addLayout(form);

    addFoot(stack, failureMessage(), QStringLiteral("svnPasswordFailure"));
    // canSave() depends on the field's text, so each edit calls refreshSave().
    connect(password_, &RevealableSecureField::textChanged, this, [this] { refreshSave(); });
}

// Hands back the model's future; its bool is the outcome the base class waits for.
QFuture<bool> SVNPasswordSheet::store() { return model_->enterPassword(password_->text()); }

// The text is not trimmed, so a password made of spaces counts as one.
bool SVNPasswordSheet::canSave() const { return !password_->text().isEmpty(); }

// The password lives on in the keyring only.
void SVNPasswordSheet::stored() { password_->setText(QString()); }

#include "moc_SVNPasswordSheet.cpp"
