/*
 * Shows how a database tab's connect attempt stands and puts the questions that arise during it.
 * One view covers an attempt under way and another a failed one; both read the model's connection
 * state and pass the person's choice back to the model or the UI state. A third object follows the
 * same state for a TLS fallback offer and a bastion host key challenge, keeping at most one alert
 * and one sheet in step with them. Answers go to the model, and the prompts follow what the state
 * then says. The wording sits in plain functions that need no widget.
 */
#include "database/ui/ConnectionBanners.h"

#include "common/prefs/OrvelPreferences.h"
#include "database/tab/ConnectRace.h"
#include "database/tab/DatabaseTabModel.h"
#include "library/records/Connection.h"
#include "security/ui/TrustSheet.h"
#include "shell/UIState.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace ConnectionBanners {

// No start time gives no text. Below two whole seconds the text is a single blank, so the label
// keeps its line and the layout does not jump when counting begins. A start 12.7 seconds ago with
// a timeout of 30 gives 12700 / 1000 = 12, so "12s of 30s".
std::optional<QString> connectElapsedText(const std::optional<QDateTime>& startedAt, const QDateTime& now,
                                          qint64 timeoutSeconds) {
    if (!startedAt) return std::nullopt;
    // Whole seconds, truncated toward zero (a start in the future counts as none gone).
    const qint64 seconds = startedAt->msecsTo(now) / 1000;
    if (seconds <= 1) return QStringLiteral(" ");
    return QString::number(seconds) + QStringLiteral("s of ") + QString::number(timeoutSeconds) + QStringLiteral("s");
}

// A model without a connection still gets a title, worked out as for a postgres one.
FailureTitle failureTitleFor(const DatabaseTabModel& model, const QString& message) {
    const Connection* connection = model.connection();
    return failureTitle(message, connection ? connection->kind() : ConnectionKind::postgres);
}

QString tlsAlertTitle(SQLSession::TLSFailure kind, const QString& connectionName) {
    if (kind == SQLSession::TLSFailure::verifyFailed)
        return QStringLiteral("The server's certificate could not be verified");
    return connectionName + QStringLiteral(" does not offer encryption");
}

// Any kind other than verifyFailed gets the wording for a server that refused encryption; the
// title and button functions split the kinds the same way, so the four texts of one alert agree.
QString tlsAlertMessage(SQLSession::TLSFailure kind) {
    if (kind == SQLSession::TLSFailure::verifyFailed)
        return QStringLiteral(
            "Encryption is on but the certificate does not chain to a CA this computer trusts, or does not name this "
            "host. Supply the CA in the connection's Encryption setting to keep verifying, or connect encrypted "
            "without verifying.");
    return QStringLiteral(
        "The connection is set to Require encryption and the server refused it. Connect in the clear this once, or "
        "change the connection to Prefer, which encrypts whenever the server offers it.");
}

QString tlsOnceTitle(SQLSession::TLSFailure kind) {
    return kind == SQLSession::TLSFailure::verifyFailed ? QStringLiteral("Connect Without Verifying Once")
                                                        : QStringLiteral("Connect Unencrypted Once");
}

QString tlsSaveTitle(SQLSession::TLSFailure kind) {
    return kind == SQLSession::TLSFailure::verifyFailed ? QStringLiteral("Use Require for This Connection")
                                                        : QStringLiteral("Use Prefer for This Connection");
}

QString bastionNotTrustedMessage() { return QStringLiteral("Bastion host key not trusted"); }

}  // namespace ConnectionBanners

namespace {

// An invalid colour means no style sheet, which leaves the label in its normal text colour.
// HexArgb carries the alpha along, so a translucent colour stays translucent.
QLabel* bannerLabel(const QString& text, qreal points, const QColor& color, QFont::Weight weight = QFont::Normal) {
    QLabel* label = UiStyle::plainLabel(text);
    label->setFont(UiStyle::font(points, weight));
    if (color.isValid()) label->setStyleSheet(QStringLiteral("color: %1").arg(color.name(QColor::HexArgb)));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Accepts a null model, and gives an empty name for it or for a model without a connection.
QString connectionName(const DatabaseTabModel* model) {
    return model && model->connection() ? model->connection()->name() : QString();
}

}  // namespace

ConnectingView::ConnectingView(DatabaseTabModel& model, QWidget* parent) : QWidget(parent), model_(&model) {
    setObjectName(QStringLiteral("connectingView"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(10);
    column->addStretch(1);

    auto* spinner = new QProgressBar;
    // An empty range turns the bar into a busy indicator, as the progress of a connect is not
    // known.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    column->addWidget(spinner, 0, Qt::AlignHCenter);

    title_ = bannerLabel(QStringLiteral("Connecting to ") + connectionName(&model) + QStringLiteral("\u2026"), 13,
                         UiStyle::secondary(palette()));
    title_->setObjectName(QStringLiteral("connectingTitle"));
    column->addWidget(title_);

    counter_ = bannerLabel(QString(), 11, UiStyle::tertiary(palette()));
    counter_->setObjectName(QStringLiteral("connectingCounter"));
    column->addWidget(counter_);

    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    cancel_->setObjectName(QStringLiteral("connectingCancel"));
    cancel_->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(cancel_, &QPushButton::clicked, this, &ConnectingView::cancelAttempt);
    column->addSpacing(2);
    column->addWidget(cancel_, 0, Qt::AlignHCenter);
    column->addStretch(1);

    // Only created here: showEvent starts it and hideEvent stops it, so a hidden view does no work
    // each second.
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &ConnectingView::tick);
    // A new attempt restarts the count from its own start.
    connect(&model.connectionState(), &DatabaseConnectionState::connectStartedAtChanged, this, &ConnectingView::tick);
    tick();
}

bool ConnectingView::isTicking() const { return timer_->isActive(); }

void ConnectingView::tick() {
    if (!model_) return;
    // Read at every tick, so a change in the settings shows at once; the attempt's own deadline
    // was fixed when it started.
    const qint64 timeout = OrvelPreferences::shared().readInteger(QStringLiteral("testConnectionTimeout"));
    const std::optional<QString> text = ConnectionBanners::connectElapsedText(
        model_->connectionState().connectStartedAt(), QDateTime::currentDateTimeUtc(), timeout);
    // No text means no start time, and the label is hidden; the blank of the first two seconds
    // counts as text and keeps it visible.
    counter_->setVisible(text.has_value());
    counter_->setText(text.value_or(QString()));
}

// The first timeout comes a full second after the start, so the count is brought up to date by
// hand before that.
void ConnectingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    tick();
    timer_->start();
}

void ConnectingView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_->stop();
}

// Ends the race with a cancelled outcome and does nothing more: the phase is not touched here, and
// this view does not close itself.
void ConnectingView::cancelAttempt() {
    if (!model_) return;
    // With no race pending (the attempt just ended) there is nothing to cancel.
    if (const std::shared_ptr<ConnectRace>& race = model_->connectionState().pendingConnect())
        race->resume(DatabaseTab::RaceOutcome{DatabaseTab::RaceOutcome::Kind::cancelled, {}});
}

// The labels start out empty. The closing refresh fills them and puts the buttons into their row,
// so both buttons and the row must exist before it runs.
FailureView::FailureView(DatabaseTabModel& model, UIState* ui, QWidget* parent)
    : QWidget(parent), model_(&model), ui_(ui) {
    setObjectName(QStringLiteral("failureView"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);
    column->addStretch(1);

    auto* symbol = new QLabel;
    symbol->setPixmap(SymbolCatalog::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 30, UiStyle::orange(),
                                            devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol);

    title_ = bannerLabel(QString(), 15, QColor(), QFont::DemiBold);
    title_->setObjectName(QStringLiteral("failureTitle"));
    column->addWidget(title_);

    message_ = bannerLabel(QString(), 12, UiStyle::secondary(palette()));
    message_->setObjectName(QStringLiteral("failureMessage"));
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    message_->setMaximumWidth(520);
    message_->setContentsMargins(40, 0, 40, 0);
    column->addWidget(message_, 0, Qt::AlignHCenter);

    edit_ = new QPushButton(QStringLiteral("Edit Connection\u2026"));
    edit_->setObjectName(QStringLiteral("failureEdit"));
    connect(edit_, &QPushButton::clicked, this, [this] {
        // Does nothing without a UI state or a connection to edit.
        if (ui_ && model_ && model_->connection()) ui_->setEditingConnection(model_->connection());
    });
    tryAgain_ = new QPushButton(QStringLiteral("Try Again"));
    tryAgain_->setObjectName(QStringLiteral("failureTryAgain"));
    connect(tryAgain_, &QPushButton::clicked, this, [this] {
        if (!model_) return;
        // The old connection is dropped first and the new attempt waits for the next turn of the
        // event loop. The timer hangs on the model and the lambda captures only the model, so the
        // retry does not depend on this view still being there.
        model_->disconnect();
        QTimer::singleShot(0, model_.data(), [model = model_] {
            if (model) model->reconnect();
        });
    });
    buttonRow_ = new QWidget;
    auto* row = new QHBoxLayout(buttonRow_);
    row->setContentsMargins(0, 6, 0, 0);
    row->setSpacing(10);
    column->addWidget(buttonRow_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    refresh();
}

// Takes the message from the current phase and derives title and button order from it. This class
// connects no signal to it, so after construction the texts change only when it is called.
void FailureView::refresh() {
    if (!model_) return;
    const QString message = model_->connectionState().phase().message;
    const FailureTitle title = ConnectionBanners::failureTitleFor(*model_, message);
    title_->setText(title.title);
    message_->setText(message);
    placeButtons(title.isSettingsProblem);
}

// Settings problem: Try Again, then Edit Connection as the default. Otherwise: Edit Connection,
// then Try Again as the default. Both buttons leave the row before being added again, since their
// order there is the order of adding; on the first call there is nothing to remove, which is
// harmless.
void FailureView::placeButtons(bool settingsProblem) {
    auto* row = static_cast<QHBoxLayout*>(buttonRow_->layout());
    row->removeWidget(edit_);
    row->removeWidget(tryAgain_);
    // The likely fix goes second, in the prominent look.
    QPushButton* first = settingsProblem ? tryAgain_ : edit_;
    QPushButton* second = settingsProblem ? edit_ : tryAgain_;
    first->setDefault(false);
    second->setDefault(true);
    row->addWidget(first);
    row->addWidget(second);
}

// Reads the order from the layout itself, so it reports what placeButtons really did; items that
// are not push buttons are passed over.
QList<QPushButton*> FailureView::buttonsInOrder() const {
    QList<QPushButton*> out;
    const QLayout* row = buttonRow_->layout();
    for (int i = 0; i < row->count(); ++i)
        if (auto* button = qobject_cast<QPushButton*>(row->itemAt(i)->widget())) out.append(button);
    return out;
}

namespace {

// Notes a close of the trust sheet by the window system before the sheet handles it, so its
// Cancel action can tell that close from the Cancel button and Escape.
class CloseWatcher : public QObject {
public:
    using QObject::QObject;
    // Never set back to false, so each sheet needs a watcher of its own.
    bool closedByWindow = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) closedByWindow = true;
        // The base returns false, so the close still reaches the sheet; the watcher only takes
        // note.
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

ConnectionPrompts::ConnectionPrompts(DatabaseTabModel& model, QWidget* host)
    : QObject(host), model_(&model), host_(host) {
    connect(&model.connectionState(), &DatabaseConnectionState::tlsFallbackOfferChanged, this,
            &ConnectionPrompts::syncAlert);
    connect(&model.connectionState(), &DatabaseConnectionState::tunnelTrustChallengeChanged, this,
            &ConnectionPrompts::syncSheet);
    // Raised once the host is on screen: a window-modal prompt needs its window.
    QTimer::singleShot(0, this, [this] {
        // Also picks up an offer or a challenge that was already set before the signals were
        // connected. With this object as the timer's context, nothing runs if it is destroyed
        // first.
        syncAlert();
        syncSheet();
    });
}

ConnectionPrompts::~ConnectionPrompts() {
    // Whatever is still up goes with the content, deciding nothing.
    if (alert_) {
        // Disconnected before hiding, so that a finished signal cannot run the handler, which
        // would take the missing click for a Cancel and withdraw the offer.
        alert_->disconnect(this);
        alert_->hide();
        alert_->deleteLater();
    }
    if (sheet_) {
        sheet_->disconnect(this);
        sheet_->hide();
        sheet_->deleteLater();
    }
}

// Brings the alert in line with the offer and may be called at any time. Same offer id: the alert
// stays. No offer: an open alert is closed. Another id: the old alert is closed and a new one
// built.
void ConnectionPrompts::syncAlert() {
    if (!model_ || !host_) return;
    const std::optional<DatabaseTabModel::TLSFallbackOffer>& offer = model_->connectionState().tlsFallbackOffer();
    if (alert_ && (!offer || offer->id != alertOffer_)) {
        // The offer went or changed under the alert: this one decides nothing any more.
        QMessageBox* stale = alert_;
        // Forgotten and disconnected before the close, because close emits finished: the handler
        // would find no button clicked and clear the offer, which by now may be the new one.
        alert_ = nullptr;
        stale->disconnect(this);
        stale->close();
        stale->deleteLater();
    }
    if (!offer || alert_) return;

    using namespace ConnectionBanners;
    auto* box = new QMessageBox(host_);
    box->setObjectName(QStringLiteral("tlsFallbackAlert"));
    box->setIcon(QMessageBox::Warning);
    box->setText(tlsAlertTitle(offer->kind, connectionName(model_)));
    box->setInformativeText(tlsAlertMessage(offer->kind));
    box->setTextFormat(Qt::PlainText);
    // In the order the person reads them; none of them by Return but Cancel.
    QPushButton* once = box->addButton(tlsOnceTitle(offer->kind), QMessageBox::ActionRole);
    QPushButton* save = box->addButton(tlsSaveTitle(offer->kind), QMessageBox::ActionRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::ActionRole);
    once->setObjectName(QStringLiteral("tlsOnce"));
    save->setObjectName(QStringLiteral("tlsSave"));
    cancel->setObjectName(QStringLiteral("tlsCancel"));
    // An auto-default button takes over Return while it has the focus. With that off, Return stays
    // with Cancel even after tabbing to one of these two.
    once->setAutoDefault(false);
    save->setAutoDefault(false);
    box->setDefaultButton(cancel);
    // Named explicitly because all three buttons share the action role: the box could not pick an
    // escape button by itself, and would then ignore Escape and the window's close.
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    alertOffer_ = offer->id;
    alert_ = box;
    // Every way of closing comes here: a button, Return, Escape, the window's close.
    connect(box, &QMessageBox::finished, this, [this, box, once, save] {
        // Cleared before the model hears the answer, since the answer may change the offer and
        // lead back into syncAlert, which must not find this finished alert still noted as open.
        if (alert_ == box) alert_ = nullptr;
        box->deleteLater();
        if (!model_) return;
        // Whatever is not one of the two connect buttons, including no button at all, counts as
        // Cancel and withdraws the offer.
        const QAbstractButton* clicked = box->clickedButton();
        if (clicked == once)
            model_->acceptTLSFallbackOnce();
        else if (clicked == save)
            model_->acceptTLSFallbackForConnection();
        else
            model_->connectionState().setTlsFallbackOffer(std::nullopt);
    });
    // Returns at once instead of running an event loop of its own; the answer arrives through
    // finished.
    box->open();
}

// Does for the challenge what syncAlert does for the offer, but tells challenges apart by
// fingerprint: a challenge set again with the same fingerprint leaves the open sheet alone.
void ConnectionPrompts::syncSheet() {
    if (!model_ || !host_) return;
    const std::optional<TrustChallenge>& challenge = model_->connectionState().tunnelTrustChallenge();
    if (sheet_) {
        if (challenge && sheet_->property("fingerprint").toString() == challenge->fingerprintSHA256) return;
        // The challenge went or changed: the open sheet answers nothing any more.
        TrustSheet* stale = sheet_;
        sheet_ = nullptr;
        stale->disconnect(this);
        stale->hide();
        // Deleted later rather than now, because the change may come from one of the sheet's own
        // buttons, whose handler is then still running.
        stale->deleteLater();
    }
    if (!challenge) return;

    auto* watcher = new CloseWatcher(this);
    // The three handlers below capture only these weak pointers and use the sheet as their
    // context, so none of them touches this object.
    QPointer<DatabaseTabModel> model = model_;
    QPointer<CloseWatcher> closeWatch = watcher;
    auto* sheet = new TrustSheet(*challenge, std::nullopt, true, host_);
    connect(sheet, &TrustSheet::trustOnceRequested, sheet, [model] {
        if (model) model->trustTunnelHostKeyOnce();
    });
    connect(sheet, &TrustSheet::trustAlwaysRequested, sheet, [model] {
        if (model) model->trustTunnelHostKey();
    });
    connect(sheet, &TrustSheet::cancelRequested, sheet, [model, closeWatch] {
        if (!model) return;
        // The challenge is cleared for every kind of cancel; the phase is set only after that, and
        // only when the watcher saw no close event.
        model->connectionState().setTunnelTrustChallenge(std::nullopt);
        // Only the Cancel button (and Escape, its key) fails the attempt; closing the sheet
        // otherwise leaves the phase as it is.
        if (closeWatch && !closeWatch->closedByWindow)
            model->connectionState().setPhase(
                DatabaseTab::Phase::failed(ConnectionBanners::bastionNotTrustedMessage()));
    });
    sheet->setObjectName(QStringLiteral("bastionTrustSheet"));
    // The sheet opens on its own during the automatic connect, so a Return typed at that moment
    // must not trust the key for good: Return cancels here, for a new key as for a changed one.
    sheet->trustButton()->setDefault(false);
    sheet->cancelButton()->setDefault(true);
    sheet->cancelButton()->setFocus();
    // Kept on the sheet so that the next syncSheet can tell whether the challenge is still the one
    // being shown.
    sheet->setProperty("fingerprint", challenge->fingerprintSHA256);
    // An event filter runs before the sheet's own handling, so the flag is already set when a
    // window close leads to cancelRequested.
    sheet->installEventFilter(watcher);
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::finished, this, [this, sheet, watcher] {
        // The comparison keeps a late finish of one sheet from clearing the pointer to another.
        if (sheet_ == sheet) sheet_ = nullptr;
        sheet->deleteLater();
        watcher->deleteLater();
    });
    sheet_ = sheet;
    sheet->open();
}

#include "moc_ConnectionBanners.cpp"
