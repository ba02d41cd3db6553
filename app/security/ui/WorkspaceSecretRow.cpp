/*
 * Shows one workspace secret as a row with its name, a readable mark, whether a value is stored,
 * and a copy button. Presence comes from a cache, borrowed or owned by the row, whose changed
 * signal drives refresh(). Copying runs through a callback that may come after the row is gone;
 * success swaps the button's icon until a single-shot timer puts it back. Name and readable mark
 * are read once, in the constructor.
 */
#include "security/ui/WorkspaceSecretRow.h"

#include "connect/credentials/SecretClipboard.h"
#include "connect/credentials/SecretPresenceCache.h"
#include "library/records/WorkspaceSecret.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>

// A null secret is allowed: the name is empty, the readable mark stays hidden and hasValue()
// reports false.
WorkspaceSecretRow::WorkspaceSecretRow(WorkspaceSecret* secret, SecretPresenceCache* cache, QWidget* parent)
    : QWidget(parent), secret_(secret), cache_(cache ? cache : new SecretPresenceCache(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(10);
    auto* key = new QLabel;
    key->setPixmap(SymbolCatalog::pixmap(QStringLiteral("key.fill"), 13, UiStyle::orange(), devicePixelRatioF()));
    row->addWidget(key, 0, Qt::AlignVCenter);
    name_ = UiStyle::plainLabel(secret ? secret->name() : QString());
    name_->setFont(UiStyle::font(13, QFont::Medium));
    row->addWidget(name_, 0, Qt::AlignVCenter);
    row->addStretch(1);

    readable_ = UiStyle::plainLabel(QString());
    readable_->setFont(UiStyle::font(11));
    {
        // "sparkles" and "Readable", both in orange.
        auto* mark = new QWidget;
        auto* markRow = new QHBoxLayout(mark);
        markRow->setContentsMargins(0, 0, 0, 0);
        markRow->setSpacing(3);
        auto* icon = new QLabel;
        icon->setPixmap(SymbolCatalog::pixmap(QStringLiteral("sparkles"), 11, UiStyle::orange(), devicePixelRatioF()));
        markRow->addWidget(icon);
        readable_->setText(QStringLiteral("Readable"));
        readable_->setStyleSheet(QStringLiteral("color: %1").arg(UiStyle::orange().name(QColor::HexArgb)));
        markRow->addWidget(readable_);
        mark->setToolTip(UiStyle::plainToolTip(QStringLiteral("Automation may read this value")));
        readable_->setToolTip(mark->toolTip());
        mark->setVisible(secret && secret->isAgentReadable());
        // The label gets the same flag as the mark around it, so its own hidden state also tells
        // whether the secret is readable.
        readable_->setVisible(secret && secret->isAgentReadable());
        row->addWidget(mark, 0, Qt::AlignVCenter);
    }

    status_ = UiStyle::plainLabel(QString());
    status_->setFont(UiStyle::font(11));
    row->addWidget(status_, 0, Qt::AlignVCenter);

    copy_ = new QToolButton;
    copy_->setAutoRaise(true);
    // A fixed width keeps the row from shifting when the icon changes.
    copy_->setFixedWidth(16 + 6);
    copy_->setToolTip(
        UiStyle::plainToolTip(QString::fromLatin1(SecretClipboard::copyHelp).arg(SecretClipboard::clearDelaySeconds)));
    copy_->setAccessibleName(QStringLiteral("Copy value of ") + (secret ? secret->name() : QString()));
    row->addWidget(copy_, 0, Qt::AlignVCenter);
    showCopied(false);

    copiedTimer_.setSingleShot(true);
    copiedTimer_.setInterval(copiedMarkMs);
    connect(&copiedTimer_, &QTimer::timeout, this, [this] { showCopied(false); });
    connect(copy_, &QToolButton::clicked, this, [this] {
        // The callback holds a guarded pointer instead of this, since the row may be destroyed
        // before the copy ends.
        QPointer<WorkspaceSecretRow> self(this);
        copyWorkspaceSecretValue(secret_.data(), [self](bool copied) {
            if (!self) return;
            if (copied) {
                self->showCopied(true);
                // Starting a running timer restarts it, so a second copy shows the mark for the
                // full interval again.
                self->copiedTimer_.start();
            }
            Q_EMIT self->copyEnded(copied);
        });
    });
    connect(cache_, &SecretPresenceCache::changed, this, &WorkspaceSecretRow::refresh);
    refresh();
    // A cache passed in is not asked to look here; the row only reads it and waits for its signal.
    if (!cache && secret) cache_->refresh({secret->id()});
}

// Three answers: true, false, and nullopt while the cache does not know. A secret that is null or
// already destroyed counts as a known false.
std::optional<bool> WorkspaceSecretRow::hasValue() const {
    if (!secret_) return false;
    return cache_->answer(secret_->id());
}

// Unknown hides the status, so "No value" appears only for a known answer. The copy button needs a
// known true: nullopt and false both hide it.
void WorkspaceSecretRow::refresh() {
    const std::optional<bool> stored = hasValue();
    if (!stored) {
        status_->clear();
        status_->setVisible(false);
    } else {
        status_->setVisible(true);
        status_->setText(*stored ? QStringLiteral("Value stored") : QStringLiteral("No value"));
        const QColor color = *stored ? UiStyle::secondary(palette()) : UiStyle::tertiary(palette());
        status_->setStyleSheet(QStringLiteral("color: %1").arg(color.name(QColor::HexArgb)));
    }
    copy_->setVisible(stored.value_or(false));
}

// Sets the icon, the copied_ flag and the "symbol" property together, so the property names the
// icon on show.
void WorkspaceSecretRow::showCopied(bool copied) {
    copied_ = copied;
    copy_->setIcon(copied ? SymbolCatalog::icon(QStringLiteral("checkmark"), 13, UiStyle::green())
                          : SymbolCatalog::icon(QStringLiteral("doc.on.doc"), 13, UiStyle::secondary(palette())));
    copy_->setProperty("symbol", copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
}

// A left press let go outside the row is no click. The base call leaves the event unaccepted, so
// it goes on to the parent widget too.
void WorkspaceSecretRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT clicked();
    QWidget::mouseReleaseEvent(event);
}

#include "moc_WorkspaceSecretRow.cpp"
