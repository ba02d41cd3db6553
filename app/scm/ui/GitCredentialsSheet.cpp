#include "scm/ui/GitCredentialsSheet.h"

#include "connect/CoreCallExecutor.h"
#include "scm/GitTabModel.h"
#include "widgets/ui/RevealableSecureField.h"
#include "widgets/ui/UiStyle.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

GitCredentialsSheet::GitCredentialsSheet(GitTabModel* model, QWidget* parent) : QWidget(parent), model_(model) {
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

    failure_ = UiStyle::plainLabel(tr("Couldn't store the token in the secret store."));
    failure_->setObjectName(QStringLiteral("gitCredentialsFailure"));
    failure_->setWordWrap(true);
    UiStyle::setTextColor(failure_, UiStyle::red());
    failure_->hide();
    stack->addWidget(failure_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setAutoDefault(false);
    save_ = new QPushButton(tr("Save"), this);
    save_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    stack->addLayout(buttons);

    // The fields are the model's texts: they outlive the sheet, and Cancel keeps
    // them.
    connect(user_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_->editCredentials(text, model_->credToken()); });
    connect(token_, &RevealableSecureField::textChanged, this, [this](const QString& text) {
        if (text != model_->credToken()) model_->editCredentials(model_->credUser(), text);
    });
    connect(model_, &GitTabModel::credUserChanged, this, [this] {
        if (user_->text() != model_->credUser()) user_->setText(model_->credUser());
    });
    connect(model_, &GitTabModel::credTokenChanged, this, [this] {
        if (token_->text() != model_->credToken()) token_->setText(model_->credToken());
    });
    connect(cancel_, &QPushButton::clicked, this, &GitCredentialsSheet::cancelled);
    connect(save_, &QPushButton::clicked, this, &GitCredentialsSheet::save);
}

void GitCredentialsSheet::save() {
    // Only this write holds Save back; the secret store is asked off the GUI
    // thread.
    save_->setEnabled(false);
    failure_->hide();
    CoreCallExecutor::deliver(model_->saveCredentials(), this, [this](bool stored) {
        save_->setEnabled(true);
        if (!stored) {
            failure_->show();
            return;
        }
        Q_EMIT saved();
    });
}

#include "moc_GitCredentialsSheet.cpp"
