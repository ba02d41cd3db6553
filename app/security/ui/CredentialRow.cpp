/*
 * Builds one line of the credentials list from a credential and then leaves it as it is: label,
 * subtitle, colours and usage count are read once in the constructor. Only the missing-secret
 * warning changes later, through setHasSecret. A click on the usage button goes out as a signal
 * carrying the row itself.
 */
#include "security/ui/CredentialRow.h"

#include "connect/credentials/CredentialsListModel.h"
#include "library/records/Credential.h"
#include "widgets/ui/pickers/IconViews.h"
#include "widgets/ui/StatusIndicator.h"
#include "widgets/ui/UiStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// The credential must not be null here, since it is read at once. Afterwards it is held in a
// QPointer, so credential() turns null if the record is destroyed before the row.
CredentialRow::CredentialRow(Credential* credential, QWidget* parent) : QWidget(parent), credential_(credential) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 3, 6, 3);
    row->setSpacing(10);
    symbol_ = CredentialsListModel::kindSymbol(credential);
    tile_ = new GlyphIconView(symbol_, credential->tint(), 24);
    row->addWidget(tile_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    label_ = UiStyle::plainLabel(credential->label());
    label_->setFont(UiStyle::font(13, QFont::Medium));
    texts->addWidget(label_);
    subtitle_ = UiStyle::plainLabel(CredentialsListModel::rowSubtitle(credential));
    subtitle_->setFont(UiStyle::font(11.5));
    subtitle_->setStyleSheet(QStringLiteral("color: %1").arg(UiStyle::secondary(palette()).name(QColor::HexArgb)));
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);

    missing_ = new StatusIndicator(ConnectionStatus::warning, QStringLiteral("No secret stored"));
    // Starts hidden, so no warning shows until setHasSecret(false) is called.
    missing_->setVisible(false);
    row->addWidget(missing_, 0, Qt::AlignVCenter);

    auto* usageColumn = new QWidget;
    // The fixed width keeps this column the same in each row, whatever the button's text.
    usageColumn->setFixedWidth(110);
    auto* usageRow = new QHBoxLayout(usageColumn);
    usageRow->setContentsMargins(0, 0, 0, 0);
    usageRow->addStretch(1);
    const qsizetype count = credential->connections().size();
    usage_ = new QPushButton(CredentialsListModel::usageButtonText(count));
    usage_->setFlat(true);
    usage_->setFont(UiStyle::font(11.5));
    usage_->setCursor(Qt::PointingHandCursor);
    usage_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0; }")
                              .arg(palette().color(QPalette::Highlight).name(QColor::HexArgb)));
    usage_->setToolTip(UiStyle::plainToolTip(QStringLiteral("Show the connections using this credential")));
    // Button and label exclude each other: with 3 connections the button shows, with 0 only
    // "Unused".
    usage_->setVisible(count > 0);
    usageRow->addWidget(usage_);
    unused_ = UiStyle::plainLabel(QStringLiteral("Unused"));
    unused_->setFont(UiStyle::font(11.5));
    unused_->setStyleSheet(QStringLiteral("color: %1").arg(UiStyle::secondary(palette()).name(QColor::HexArgb)));
    unused_->setVisible(count == 0);
    usageRow->addWidget(unused_);
    row->addWidget(usageColumn, 0, Qt::AlignVCenter);

    connect(usage_, &QPushButton::clicked, this, [this] { Q_EMIT usageRequested(this); });
}

void CredentialRow::setHasSecret(bool hasSecret) { missing_->setVisible(!hasSecret); }

#include "moc_CredentialRow.cpp"
