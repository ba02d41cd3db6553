/*
 * Edits the model's user name and token in place, so the form holds no draft of its own. Typing in
 * either field goes to editCredentials(), which takes both values, so each handler passes the
 * other one unchanged from the model. Changes in the model come back through its two signals.
 * Storing is started by the base class through store().
 */
#include "scm/ui/GitCredentialsSheet.h"

#include "scm/GitTabModel.h"
#include "widgets/ui/RevealableSecureField.h"
#include "widgets/ui/UiStyle.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

GitCredentialsSheet::GitCredentialsSheet(GitTabModel* model, QWidget* parent) : SecretFormSheet(parent), model_(model) {
    setObjectName(QStringLiteral("gitCredentialsForm"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    QLabel* headline = UiStyle::plainLabel(tr("Remote Credentials"));
    headline->setFont(UiStyle::font(13, QFont::DemiBold));
    QLabel* about = UiStyle::plainLabel(tr("For HTTPS remotes (e.g. a GitHub personal access token). Stored in "
                                           "your keychain, used for pull and push."));
    about->setWordWrap(true);
    about->setFont(UiStyle::font(12));
    UiStyle::setTextColor(about, UiStyle::secondary(palette()));
    stack->addWidget(headline);
    stack->addWidget(about);

    auto* form = new QFormLayout;
    user_ = new QLineEdit(model_->credUser(), this);
    user_->setObjectName(QStringLiteral("gitCredentialsUser"));
    user_->setPlaceholderText(tr("git, or your username"));
    form->addRow(tr("Username"), user_);
    token_ = new RevealableSecureField(tr("Token"), model_->credToken(), tr("personal access token"), this);
    token_->setObjectName(QStringLiteral("gitCredentialsToken"));
    token_->addTo(form);
    stack->addLayout(form);

    addFoot(stack, tr("Couldn't store the token in the secret store."), QStringLiteral("gitCredentialsFailure"));

    // The fields are the model's texts: they outlive the sheet, and Cancel keeps
    // them.
    connect(user_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_->editCredentials(text, model_->credToken()); });
    // Unlike the handler above, this one follows textChanged, so text that already equals the
    // model's is dropped. That stops a value set from the model below from being sent back to it.
    connect(token_, &RevealableSecureField::textChanged, this, [this](const QString& text) {
        if (text != model_->credToken()) model_->editCredentials(model_->credUser(), text);
    });
    // The field is written only when it differs. Otherwise every typed letter would return as a
    // setText() and throw the cursor to the end while the user edits in the middle.
    connect(model_, &GitTabModel::credUserChanged, this, [this] {
        if (user_->text() != model_->credUser()) user_->setText(model_->credUser());
    });
    connect(model_, &GitTabModel::credTokenChanged, this, [this] {
        if (token_->text() != model_->credToken()) token_->setText(model_->credToken());
    });
}

// What gets saved is the model's pair, not the fields; the two agree because each edit was passed
// on as it happened. The future tells the base class whether it worked.
QFuture<bool> GitCredentialsSheet::store() { return model_->saveCredentials(); }

#include "moc_GitCredentialsSheet.cpp"
