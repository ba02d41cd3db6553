#include "scm/ui/SVNPasswordSheet.h"

#include "connect/CoreCallExecutor.h"
#include "scm/SVNTabModel.h"
#include "widgets/ui/RevealableSecureField.h"
#include "widgets/ui/UiStyle.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

SVNPasswordSheet::SVNPasswordSheet(SVNTabModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("svnPasswordForm"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    headline_ =
        UiStyle::plainLabel(tr("Enter the password of “%1”").arg(model_->missingPassword().value_or(QString())));
    headline_->setFont(UiStyle::font(13, QFont::DemiBold));
    headline_->setWordWrap(true);
    QLabel* about = UiStyle::plainLabel(
        tr("Stored in your keyring for this credential, and sent only to the servers it is already used with."));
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

    failure_ = UiStyle::plainLabel(failureMessage());
    failure_->setObjectName(QStringLiteral("svnPasswordFailure"));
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
    save_->setEnabled(false);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    stack->addLayout(buttons);

    connect(password_, &RevealableSecureField::textChanged, this,
            [this](const QString& text) { save_->setEnabled(!saving_ && !text.isEmpty()); });
    connect(cancel_, &QPushButton::clicked, this, &SVNPasswordSheet::cancelled);
    connect(save_, &QPushButton::clicked, this, &SVNPasswordSheet::save);
}

void SVNPasswordSheet::save() {
    if (saving_ || password_->text().isEmpty()) return;
    // Only this write holds Save back; the keyring is asked off the GUI thread.
    saving_ = true;
    save_->setEnabled(false);
    failure_->hide();
    CoreCallExecutor::deliver(model_->enterPassword(password_->text()), this, [this](bool stored) {
        saving_ = false;
        if (!stored) {
            save_->setEnabled(!password_->text().isEmpty());
            failure_->show();
            return;
        }
        password_->setText(QString());
        Q_EMIT saved();
    });
}

#include "moc_SVNPasswordSheet.cpp"
