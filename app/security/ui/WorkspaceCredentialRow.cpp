/*
 * Lays out one credential of a workspace as a row and keeps its missing-secret warning up to date.
 * Texts, tile and tooltip are set once in the constructor; after that only the warning changes,
 * each time the presence cache signals a change and refresh() reads the answer again. The cache is
 * either borrowed from the caller or a child of the row.
 */
#include "security/ui/WorkspaceCredentialRow.h"

#include "connect/credentials/CredentialsListModel.h"
#include "connect/credentials/SecretPresenceCache.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "widgets/ui/pickers/IconViews.h"
#include "widgets/ui/StatusIndicator.h"
#include "widgets/ui/UiStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

// use.credential must not be null, as it is read straight away. The row keeps it in a QPointer
// because the credential may be destroyed later, which refresh() allows for.
WorkspaceCredentialRow::WorkspaceCredentialRow(const Workspace::CredentialUse& use, SecretPresenceCache* cache,
                                               QWidget* parent)
    : QWidget(parent), credential_(use.credential), cache_(cache ? cache : new SecretPresenceCache(this)) {
    Credential* c = use.credential;
    const QString secondary = QStringLiteral("color: %1").arg(UiStyle::secondary(palette()).name(QColor::HexArgb));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(10);
    symbol_ = CredentialsListModel::kindSymbol(c);
    tile_ = new GlyphIconView(symbol_, c->tint(), 24);
    row->addWidget(tile_, 0, Qt::AlignVCenter);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    label_ = UiStyle::plainLabel(c->label());
    label_->setFont(UiStyle::font(13, QFont::Medium));
    first->addWidget(label_);
    identity_ = UiStyle::plainLabel(c->identity());
    identity_->setFont(UiStyle::font(12));
    identity_->setStyleSheet(secondary);
    identity_->setVisible(!c->identity().isEmpty());
    first->addWidget(identity_);
    first->addStretch(1);
    lines->addLayout(first);
    usage_ = UiStyle::plainLabel(QString());
    usage_->setFont(UiStyle::font(11));
    usage_->setStyleSheet(secondary);
    const QString usage = usageText(use);
    usage_->setText(usage);
    usage_->setToolTip(UiStyle::plainToolTip(usage));
    usage_->setMinimumWidth(0);
    // With the Ignored policy and no minimum, a long list of names cannot widen the row; the label
    // is cut to the room left, and the tooltip holds the full text.
    usage_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lines->addWidget(usage_);
    row->addLayout(lines, 1);
    row->addSpacing(8);

    missing_ = new StatusIndicator(ConnectionStatus::warning, QStringLiteral("No secret stored"));
    missing_->setVisible(false);
    row->addWidget(missing_, 0, Qt::AlignVCenter);
    kind_ = UiStyle::plainLabel(CredentialsListModel::kindName(c));
    kind_->setFont(UiStyle::font(11));
    kind_->setStyleSheet(secondary);
    row->addWidget(kind_, 0, Qt::AlignVCenter);

    connect(cache_, &SecretPresenceCache::changed, this, &WorkspaceCredentialRow::refresh);
    refresh();
    // Only the row's own cache is asked to look; a cache passed in is just read and listened to.
    // The signal is connected first, so an answer that comes at once is not lost.
    if (!cache) cache_->refresh({c->id()});
}

// Names keep the order of use.connections: "Staging" and "Billing" give "Used by Staging,
// Billing".
QString WorkspaceCredentialRow::usageText(const Workspace::CredentialUse& use) {
    if (use.connections.isEmpty()) return QStringLiteral("Added to this workspace, not used by a connection yet");
    QStringList names;
    for (const Connection* connection : use.connections) names.append(connection->name());
    return QStringLiteral("Used by ") + names.join(QStringLiteral(", "));
}

void WorkspaceCredentialRow::refresh() {
    // Only a known answer of "missing" warns; the passphrase item is not looked at.
    missing_->setVisible(credential_ && cache_->answer(credential_->id()) == false);
}

#include "moc_WorkspaceCredentialRow.cpp"
