#include "connect/ui/EntraSignInView.h"

#include "common/MonospaceFont.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* entraHeadline(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("headline"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.15);
    label->setFont(f);
    return label;
}

QLabel* entraNote(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("note"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.9);
    label->setFont(f);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

}  // namespace

QString EntraSignInView::pageName(const QUrl& page) { return page.host().isEmpty() ? page.toString() : page.host(); }

EntraSignInView::EntraSignInView(const EntraSignInStep& step, QWidget* parent) : QWidget(parent), step_(step) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(14);
    column->setContentsMargins(20, 20, 20, 20);
    setFixedWidth(380);

    auto* row = new QHBoxLayout;
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    connect(cancel, &QPushButton::clicked, this, &EntraSignInView::cancelRequested);

    if (step_.kind == EntraSignInStep::Kind::browser) {
        column->addWidget(entraHeadline(
            QStringLiteral("Finish signing in as ") + step_.account + QStringLiteral(" in your browser."), this));
        column->addWidget(entraNote(
            QStringLiteral("Orvel is waiting for Microsoft to confirm the sign-in. Close this to cancel."), this));
        auto* again = new QPushButton(QStringLiteral("Open Browser Again"), this);
        again->setObjectName(QStringLiteral("openAgain"));
        connect(again, &QPushButton::clicked, this, [this] { Q_EMIT openPageRequested(step_.url); });
        row->addWidget(again);
    } else {
        column->addWidget(entraHeadline(QStringLiteral("Sign in as ") + step_.account, this));
        column->addWidget(entraNote(QStringLiteral("On this or any other device, open ") + pageName(step_.url) +
                                        QStringLiteral(" and enter:"),
                                    this));
        auto* code = new QLabel(step_.code, this);
        code->setObjectName(QStringLiteral("code"));
        code->setTextFormat(Qt::PlainText);
        code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        QFont mono = monospaceFont();
        mono.setPointSize(28);
        mono.setWeight(QFont::DemiBold);
        code->setFont(mono);
        column->addWidget(code);
        copyButton_ = new QPushButton(QStringLiteral("Copy Code and Open Page"), this);
        copyButton_->setObjectName(QStringLiteral("copyAndOpen"));
        copyButton_->setDefault(true);
        copyButton_->setAutoDefault(true);
        connect(copyButton_, &QPushButton::clicked, this, [this] { copyCodeAndOpenPage(); });
        row->addWidget(copyButton_);
    }
    row->addStretch(1);
    row->addWidget(cancel);
    column->addLayout(row);
}

void EntraSignInView::copyCodeAndOpenPage() {
    QPointer<EntraSignInView> self(this);
    Q_EMIT copyRequested(step_.code);
    if (!self) return;
    copied_ = true;
    if (copyButton_) copyButton_->setText(QStringLiteral("Copied"));
    Q_EMIT openPageRequested(step_.url);
}

#include "moc_EntraSignInView.cpp"
