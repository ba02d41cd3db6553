/*
 * Turns a database tab's state into a row of badges and run controls. The StatusBadgeTexts
 * functions map an access mode or encryption state to texts and a colour, with no widgets
 * involved. The constructor builds the items once; afterwards they are shown, hidden, enabled or
 * retitled, while the fallback action alone is created and deleted as needed. Signals enter at two
 * points: refresh() rereads everything and ends in refreshRunning(), and the two running signals
 * go to refreshRunning() directly. Both read the model afresh, so no signal has to carry a value.
 */
#include "database/ui/StatusBadges.h"

#include "database/tab/DatabaseTabModel.h"
#include "library/records/Connection.h"
#include "shell/ShortcutStore.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace StatusBadgeTexts {

std::optional<Badge> accessBadge(ConnectionAccessMode mode) {
    switch (mode) {
    case ConnectionAccessMode::agentsReadOnly:
        return Badge{QStringLiteral("Agents read-only"), QStringLiteral("lock.fill"),
                     QStringLiteral("Automation (the orvel CLI and AI agents over MCP) can only read: SELECTs, "
                                    "listings and downloads. Anything that would change data is refused and "
                                    "logged. You can still write from the window."),
                     QStringLiteral("Agents Read-Only")};
    case ConnectionAccessMode::readOnly:
        return Badge{QStringLiteral("Read-only"), QStringLiteral("lock.fill"),
                     QStringLiteral("Nothing changes data through this connection. The Query tab refuses "
                                    "statements that write, the grid does not save edits, the browser cannot "
                                    "upload, rename or delete, the editor cannot save, and automation is refused "
                                    "too."),
                     QStringLiteral("Read-Only")};
    case ConnectionAccessMode::readWrite:
        break;
    }
    // The empty result is what makes setBadge() hide the badge, so a read-write connection shows
    // nothing here.
    return std::nullopt;
}

Badge encryptionBadge(const SQLSession::EncryptionStatus& status) {
    using State = SQLSession::EncryptionStatus::State;
    // A missing detail becomes an empty string, so the texts below can append it without a check.
    const QString detail = status.detail.value_or(QString());
    switch (status.state) {
    case State::verified:
        return {QStringLiteral("Verified"),
                QStringLiteral("lock.fill"),
                QStringLiteral("Encrypted, and the server's certificate was verified. ") + detail,
                {}};
    case State::encrypted:
        return {QStringLiteral("Encrypted"),
                QStringLiteral("lock.fill"),
                QStringLiteral("Encrypted, certificate not verified. ") + detail +
                    QStringLiteral(" Choose Verify in the connection's Encryption setting to check it."),
                {}};
    case State::plain:
        return {QStringLiteral("Unencrypted"),
                QStringLiteral("lock.open"),
                QStringLiteral("Nothing on this connection is encrypted. Choose Require or Verify in the "
                               "connection's Encryption setting."),
                {}};
    case State::unknown:
        break;
    }
    // The unknown state breaks out of the switch to here. With no default label, a compiler that
    // warns about unhandled enumerators can point out a newly added state.
    return {QStringLiteral("Encryption unknown"),
            QStringLiteral("lock.slash"),
            QStringLiteral("The server would not say whether this session is encrypted."),
            {}};
}

QColor encryptionColor(SQLSession::EncryptionStatus::State state, const QPalette& palette) {
    using State = SQLSession::EncryptionStatus::State;
    // Only the two clear outcomes get a signal colour: encrypted without verification and unknown
    // both fall through to the secondary colour.
    if (state == State::verified) return UiStyle::green();
    if (state == State::plain) return UiStyle::orange();
    return UiStyle::secondary(palette);
}

}  // namespace StatusBadgeTexts

namespace {

// Only compared with Run's shortcut to decide whether the fallback is wanted. The keys that answer
// are the QKeySequence set in refreshRun(), so the two have to be changed together.
const KeyShortcut kFallbackRunKeys{QStringLiteral("e"), true, false, false, true};

}  // namespace

// The model is held by a QPointer, which turns null when the model is destroyed, hence the checks
// in the slots. The shortcut store is a plain reference and has to outlive this widget's
// refreshes.
StatusBadges::StatusBadges(DatabaseTabModel& model, ShortcutStore& shortcuts, QWidget* parent)
    : QWidget(parent), model_(&model), shortcuts_(shortcuts) {
    setObjectName(QStringLiteral("statusBadges"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    // The object name does double duty: the style sheet below selects the capsule by it, and
    // makeBadge() picks the heavier title font by it.
    access_ = makeBadge(QStringLiteral("accessBadge"));
    // A capsule in the secondary colour at a low opacity.
    access_->setAttribute(Qt::WA_StyledBackground);
    access_->layout()->setContentsMargins(7, 2, 7, 2);
    // HexArgb writes the alpha into the colour; the default name() would drop it and paint an
    // opaque capsule.
    access_->setStyleSheet(QStringLiteral("#accessBadge { background: %1; border-radius: 8px; }")
                               .arg(UiStyle::withOpacity(UiStyle::secondary(palette()), 0.12).name(QColor::HexArgb)));
    encryption_ = makeBadge(QStringLiteral("encryptionBadge"));
    transaction_ = makeBadge(QStringLiteral("transactionBadge"));
    // This badge's content never changes, so it is filled once here and refresh() only toggles its
    // visibility. setBadge() also shows it, which the refresh() at the end of the constructor
    // corrects from the model.
    setBadge(transaction_,
             StatusBadgeTexts::Badge{QStringLiteral("Transaction open"),
                                     QStringLiteral("arrow.triangle.2.circlepath"),
                                     QStringLiteral("BEGIN was run without COMMIT or ROLLBACK. The transaction holds "
                                                    "its locks until one of them runs."),
                                     {}},
             UiStyle::orange());

    spinner_ = new QProgressBar;
    spinner_->setObjectName(QStringLiteral("runningSpinner"));
    // An equal minimum and maximum of 0 puts the bar in its busy mode, moving without a
    // percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(48, 10);
    stop_ = new QPushButton(SymbolCatalog::icon(QStringLiteral("stop.fill"), 11, palette().color(QPalette::ButtonText)),
                            QStringLiteral("Stop"));
    stop_->setObjectName(QStringLiteral("stopButton"));
    stop_->setToolTip(QStringLiteral("Stop the running statement. The connection stays open."));
    // A click does nothing when the model is gone or there is no session to cancel.
    connect(stop_, &QPushButton::clicked, this, [this] {
        // Asks the core to stop the statement; `running` ends through the run's own path.
        if (model_ && model_->connectionState().session()) model_->connectionState().session()->cancel();
    });
    run_ = new QPushButton(SymbolCatalog::icon(QStringLiteral("play.fill"), 11, palette().color(QPalette::ButtonText)),
                           QStringLiteral("Run"));
    run_->setObjectName(QStringLiteral("runButton"));
    connect(run_, &QPushButton::clicked, this, [this] {
        if (model_ && !model_->running()) model_->queryMode().runQuery();
    });
    // The run keys run at once: a button's own shortcut first shows it pressed for a tenth of a
    // second, and the statement would wait for that.
    runKeys_ = new QAction(this);
    runKeys_->setObjectName(QStringLiteral("runKeys"));
    connect(runKeys_, &QAction::triggered, this, [this] {
        if (model_ && !model_->running()) model_->queryMode().runQuery();
    });
    // The action's shortcut answers only once the action belongs to a widget. It sits on this
    // widget rather than on the button, so refreshRunning() has to switch it off outside the query
    // mode itself.
    addAction(runKeys_);

    // The order here is the order on screen. The casts give the braced list one element type,
    // which the loop needs, and addWidget() parents the spinner and the buttons that were made
    // without a parent.
    for (QWidget* item : {access_, encryption_, transaction_, static_cast<QWidget*>(spinner_),
                          static_cast<QWidget*>(stop_), static_cast<QWidget*>(run_)})
        row->addWidget(item);

    // Whatever can change a badge, Run's title or its keys goes to refresh(). The mode belongs
    // there too, because it decides whether Run is visible and whether the fallback exists.
    connect(&model.connectionState(), &DatabaseConnectionState::encryptionChanged, this, &StatusBadges::refresh);
    connect(&model.connectionState(), &DatabaseConnectionState::inTransactionChanged, this, &StatusBadges::refresh);
    connect(&model, &DatabaseTabModel::runningChanged, this, &StatusBadges::refreshRunning);
    connect(&model, &DatabaseTabModel::runningShownChanged, this, &StatusBadges::refreshRunning);
    connect(&model, &DatabaseTabModel::modeChanged, this, &StatusBadges::refresh);
    connect(&shortcuts, &ShortcutStore::customChanged, this, &StatusBadges::refresh);
    // A model may have no connection; refresh() then uses read-write, so no access badge appears.
    if (Connection* connection = model.connection())
        connect(connection, &Connection::accessModeRawChanged, this, &StatusBadges::refresh);
    // Signals report changes only, so the first state is read here. It has to come last, as it
    // touches the items and actions made above.
    refresh();
}

// Makes a hidden, empty badge: a symbol label and a title label that setBadge() and badgeTitle()
// later find by object name. Renaming either label breaks those lookups.
QWidget* StatusBadges::makeBadge(const QString& name) {
    // Parented at once: a badge shown before it is in the row would be a window of its own.
    auto* badge = new QWidget(this);
    badge->setObjectName(name);
    auto* row = new QHBoxLayout(badge);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* symbol = new QLabel;
    symbol->setObjectName(QStringLiteral("badgeSymbol"));
    QLabel* title = UiStyle::plainLabel(QString());
    title->setObjectName(QStringLiteral("badgeTitle"));
    title->setFont(UiStyle::font(11, name == QLatin1String("accessBadge") ? QFont::Medium : QFont::Normal));
    row->addWidget(symbol);
    row->addWidget(title);
    // An explicit hide keeps the badge hidden when the parent is shown, until setVisible(true) is
    // called on it.
    badge->hide();
    return badge;
}

QString StatusBadges::badgeTitle(const QWidget* badge) {
    // A null badge, or one without a title label, gives an empty string.
    const auto* title = badge ? badge->findChild<QLabel*>(QStringLiteral("badgeTitle")) : nullptr;
    return title ? title->text() : QString();
}

// Fills and shows a badge, or hides it when there is no content. The badge has to come from
// makeBadge(), since the labels found inside are used without a null check.
void StatusBadges::setBadge(QWidget* badge, const std::optional<StatusBadgeTexts::Badge>& content,
                            const QColor& color) {
    badge->setVisible(content.has_value());
    // A hidden badge keeps its last texts, so badgeTitle() alone does not tell whether it is
    // showing.
    if (!content) return;
    auto* symbol = badge->findChild<QLabel*>(QStringLiteral("badgeSymbol"));
    auto* title = badge->findChild<QLabel*>(QStringLiteral("badgeTitle"));
    symbol->setPixmap(SymbolCatalog::pixmap(content->symbol, 11, color, devicePixelRatioF()));
    title->setText(content->title);
    title->setStyleSheet(QStringLiteral("color: %1").arg(color.name(QColor::HexArgb)));
    badge->setToolTip(UiStyle::plainToolTip(content->help));
    // For example, the access badge supplies "Read-Only" for the title "Read-only", while the
    // encryption badge leaves the name empty and is announced by its title, such as "Verified".
    badge->setAccessibleName(content->accessibleName.isEmpty() ? content->title : content->accessibleName);
}

void StatusBadges::refresh() {
    if (!model_) return;
    const Connection* connection = model_->connection();
    // Through the connection's own reading: an unknown stored mode is read-only, and logged.
    setBadge(access_,
             StatusBadgeTexts::accessBadge(connection ? connection->accessMode() : ConnectionAccessMode::readWrite),
             UiStyle::secondary(palette()));
    // Having no status differs from a status of State::unknown: the first hides the badge, the
    // second shows "Encryption unknown".
    if (const auto& status = model_->connectionState().encryption())
        setBadge(encryption_, StatusBadgeTexts::encryptionBadge(*status),
                 StatusBadgeTexts::encryptionColor(status->state, palette()));
    else
        encryption_->hide();
    transaction_->setVisible(model_->connectionState().inTransaction());
    refreshRun();
}

void StatusBadges::refreshRunning() {
    if (!model_) return;
    const bool queryMode = model_->mode() == DatabaseTab::DetailMode::query;
    const bool running = model_->running();
    spinner_->setVisible(model_->runningShown());
    stop_->setVisible(model_->runningShown());
    // The button greys with the spinner, so a quick run does not flash it; its click and the
    // keys check `running` themselves and are off for the whole run.
    run_->setEnabled(!model_->runningShown());
    // Run is hidden outside the query mode, but a hidden button does not stop this action, so the
    // mode is tested here as well.
    runKeys_->setEnabled(queryMode && !running);
    // The fallback exists only in the query mode, so the running state is all that is left to
    // test.
    if (fallback_) fallback_->setEnabled(!running);
}

// Reads model_ without a check: refresh() has made it before calling.
void StatusBadges::refreshRun() {
    const bool queryMode = model_->mode() == DatabaseTab::DetailMode::query;
    const KeyShortcut shortcut = shortcuts_.shortcut(ShortcutAction::runQuery);
    run_->setText(shortcut.key.isEmpty() ? QStringLiteral("Run")
                                         : QStringLiteral("Run ") + ShortcutStore::displayText(shortcut));
    // A shortcut with no key equivalent becomes an empty sequence, which clears the keys set
    // earlier.
    runKeys_->setShortcut(ShortcutStore::keyEquivalent(shortcut).value_or(QKeySequence()));
    run_->setVisible(queryMode);

    // The fixed second way to run, unless Run itself already answers those keys.
    const bool wantsFallback = queryMode && shortcut != kFallbackRunKeys;
    // refresh() runs many times, so the action is made only when absent; a second one would clash
    // with the first.
    if (wantsFallback && !fallback_) {
        fallback_ = new QAction(this);
        fallback_->setObjectName(QStringLiteral("runFallback"));
        fallback_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
        connect(fallback_, &QAction::triggered, this, [this] {
            if (model_ && !model_->running()) model_->queryMode().runQuery();
        });
        addAction(fallback_);
    } else if (!wantsFallback && fallback_) {
        removeAction(fallback_);
        delete fallback_;
        // The refreshRunning() call just below tests this pointer, so it may not be left dangling.
        fallback_ = nullptr;
    }
    // Comes last so that a fallback created above during a run is disabled at once.
    refreshRunning();
}

#include "moc_StatusBadges.cpp"
