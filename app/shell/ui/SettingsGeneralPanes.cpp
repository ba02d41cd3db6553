/*
 * Builds the General and Connections settings panes and the privacy sections inside the first.
 * Ordinary switches go through the settings model: a toggle calls a setter, and the model's
 * changed signal brings every control back in line through showModel(). The two privacy switches
 * bypass the model; they write the preference themselves, tell the running service, then recompute
 * the notes that explain any gap between the switch and what is really running. In each
 * constructor the controls are filled before their signals are connected, so opening a pane writes
 * nothing.
 */
#include "shell/ui/SettingsGeneralPanes.h"

#include "common/prefs/OrvelPreferences.h"
#include "library/ui/LibraryTransferSection.h"
#include "shell/settings/SettingsModel.h"
#include "shell/ui/SettingsForm.h"
#include "telemetry/analytics/AnalyticsService.h"
#include "telemetry/CrashReporter.h"
#include "telemetry/CrashReporting.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// Each key is used both for the first reading and for storing a toggle. Renaming one would drop
// the stored choice, and the switch would fall back to its default, on.
const QString crashKey = QStringLiteral("crashReportingEnabled");
const QString analyticsKey = QStringLiteral("analyticsEnabled");

// Needs a section that already has a layout, as SettingsForm::section() provides.
QCheckBox* switchIn(QGroupBox* section, const QString& title) {
    auto* box = new QCheckBox(title, section);
    section->layout()->addWidget(box);
    return box;
}

// An "info.circle" note: the catalogue's symbol (the fonts here may have no glyph for one) beside
// callout text in the secondary colour.
QLabel* noteIn(QGroupBox* section) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(5);
    QLabel* note = SettingsForm::secondaryText(QString());
    auto* symbol = new QLabel;
    symbol->setObjectName(QStringLiteral("noteSymbol"));
    // Colour and pixel ratio come from the note, which is why the text label is created before the
    // symbol that stands to its left.
    symbol->setPixmap(SymbolCatalog::pixmap(QStringLiteral("info.circle"), 11, UiStyle::secondary(note->palette()),
                                            note->devicePixelRatioF()));
    line->addWidget(symbol, 0, Qt::AlignTop);
    note->setObjectName(QStringLiteral("note"));
    line->addWidget(note, 1);
    note->setVisible(false);
    // The row is hidden along with the label; otherwise the symbol would stand alone and an empty
    // note would still take up space.
    row->setVisible(false);
    section->layout()->addWidget(row);
    return note;
}

// Expects a label made by noteIn(), whose parent widget is the row with the symbol. Hiding the
// label alone would leave the symbol visible.
void showNote(QLabel* note, const QString& text) {
    note->setText(text);
    note->setVisible(!text.isEmpty());
    note->parentWidget()->setVisible(!text.isEmpty());
}

bool httpsEndpoint(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}
}  // namespace

// Keeps plain pointers, so the preferences and services must outlive whoever holds the facts.
// Whether crash reporting is configured is worked out once here, and needs both a usable key and
// an https endpoint.
PrivacyFacts PrivacyFacts::of(OrvelPreferences& preferences, AnalyticsService* analytics, CrashReporter& reporter,
                              const CrashReporting::Settings& crash) {
    return {&preferences, analytics, &reporter,
            CrashReporting::apiKey(crash.apiKey).has_value() && httpsEndpoint(crash.endpoint)};
}

PrivacyFacts PrivacyFacts::ofProcess() {
    return of(OrvelPreferences::shared(), AnalyticsService::shared().get(), CrashReporter::shared(),
              CrashReporting::Settings::ofBuild());
}

// The preferences pointer is dereferenced at once and must not be null, whereas the analytics
// service and the crash reporter are checked before each use.
PrivacySections::PrivacySections(PrivacyFacts facts, QVBoxLayout* column, QWidget* parent)
    : QObject(parent), m_facts(std::move(facts)) {
    OrvelPreferences& preferences = *m_facts.preferences;
    QGroupBox* diagnostics = SettingsForm::section(column, QStringLiteral("Diagnostics"));
    m_crash = switchIn(diagnostics, QStringLiteral("Send crash reports"));
    m_crash->setChecked(preferences.readBool(crashKey, true));
    m_crashNote = noteIn(diagnostics);
    SettingsForm::footer(
        column,
        QStringLiteral("Sends an anonymous stack trace when Orvel crashes. Never includes connection details, "
                       "credentials, or file contents."),
        11);
    QGroupBox* usage = SettingsForm::section(column, QStringLiteral("Usage"));
    m_analytics = switchIn(usage, QStringLiteral("Send usage analytics"));
    m_analytics->setChecked(preferences.readBool(analyticsKey, true));
    m_analyticsNote = noteIn(usage);
    SettingsForm::footer(
        column,
        QStringLiteral("Sends which features are used, with your Orvel and operating-system versions, device "
                       "model, screen size, language, region and timezone, tied to a random install ID. Never "
                       "includes connection details, credentials, or anything you type."),
        11);
    connect(m_crash, &QCheckBox::toggled, this, &PrivacySections::setCrashReporting);
    connect(m_analytics, &QCheckBox::toggled, this, &PrivacySections::setAnalytics);
    // Reads both switches and fills both notes, so it can run only when all four widgets exist.
    showNotes();
}

void PrivacySections::setCrashReporting(bool on) {
    // A running reporter stops writing and sending at once when turned off (and resumes when
    // turned on again); one that did not start at launch starts only at the next.
    m_facts.preferences->defaults().setBool(crashKey, on);
    if (m_facts.crashReporter) CrashReporting::setEnabled(on, *m_facts.crashReporter);
    // Comes after the reporter has been told, because the note compares the switch with what the
    // reporter says it is doing now.
    showNotes();
}

// The choice is stored even without a service. Turning off always stops an existing service, while
// turning on starts it only if it is not already started, so a second start is avoided.
void PrivacySections::setAnalytics(bool on) {
    m_facts.preferences->defaults().setBool(analyticsKey, on);
    if (AnalyticsService* analytics = m_facts.analytics) {
        if (!on)
            analytics->stopAppAnalytics();
        else if (!analytics->appStarted())
            analytics->startAppAnalytics();
    }
    showNotes();
}

// The notes appear only where the switch alone would mislead; when setting and reality agree, the
// text is empty and showNote() hides the row.
void PrivacySections::showNotes() {
    const bool crash = m_crash->isChecked();
    QString crashText;
    // Without a key or an endpoint no launch ever starts the reporter, so promising one would mislead.
    if (!m_facts.crashReportingConfigured) {
        if (crash)
            crashText = QStringLiteral("Crash reporting is not configured in this build, so no reports are sent.");
    } else if (crash != (m_facts.crashReporter && m_facts.crashReporter->isReporting())) {
        // Reached when switch and reporter disagree. On with nothing reporting promises a start;
        // off with the reporter still running announces a stop. A missing reporter counts as not
        // running, so off then gives no note.
        crashText = crash ? QStringLiteral("Crash reporting starts the next time Orvel launches.")
                          : QStringLiteral("Crash reporting stops the next time Orvel launches.");
    }
    showNote(m_crashNote, crashText);
    // A missing service and one that has not started are treated alike. The note needs the switch
    // to be on as well, so turning analytics off clears it.
    const bool running = m_facts.analytics && m_facts.analytics->appStarted();
    showNote(m_analyticsNote,
             m_analytics->isChecked() && !running
                 ? QStringLiteral("Analytics are not configured in this build, so nothing is being sent.")
                 : QString());
}

GeneralPane::GeneralPane(SettingsModel& model, PrivacyFacts facts, ModelContext* context, QWidget* parent)
    : QWidget(parent), m_model(model) {
    QVBoxLayout* column = SettingsForm::column(this);
    m_restore = switchIn(SettingsForm::section(column), QStringLiteral("Restore the previous session on launch"));
    SettingsForm::footer(column,
                         QStringLiteral("Reopen the last selected workspace and connection when Orvel starts."));
    m_confirm =
        switchIn(SettingsForm::section(column), QStringLiteral("Confirm before deleting connections and workspaces"));
    SettingsForm::footer(
        column, QStringLiteral("Deleting a workspace moves its connections to the default workspace either way, "
                               "but deletes its secrets, keychain values included. Synced across your devices."));
    // The pane is the parent, which keeps the object behind the privacy switches alive as long as
    // the pane.
    m_privacy = new PrivacySections(std::move(facts), column, this);
    auto* library = new LibraryTransferSection(context, std::make_shared<FileDialogTransferChooser>());
    // Goes in above the column's closing stretch, like the sections, and so lands below the
    // privacy footers.
    column->insertWidget(column->count() - 1, library);
    showModel();
    connect(m_restore, &QCheckBox::toggled, &m_model, &SettingsModel::setRestoreSessionOnLaunch);
    connect(m_confirm, &QCheckBox::toggled, &m_model, &SettingsModel::setConfirmBeforeDeleting);
    connect(&m_model, &SettingsModel::changed, this, &GeneralPane::showModel);
}

// Runs once at construction and again at each model change. The blockers keep setChecked() from
// emitting toggled, which would send the value just read straight back into the model's setter.
void GeneralPane::showModel() {
    const QSignalBlocker restore(m_restore);
    const QSignalBlocker confirm(m_confirm);
    m_restore->setChecked(m_model.restoreSessionOnLaunch());
    m_confirm->setChecked(m_model.confirmBeforeDeleting());
}

ConnectionsPane::ConnectionsPane(SettingsModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    QVBoxLayout* column = SettingsForm::column(this);
    m_selectedWorkspace =
        switchIn(SettingsForm::section(column), QStringLiteral("Add new connections to the selected workspace"));
    SettingsForm::footer(column, QStringLiteral("When off, new connections go to the default workspace."));

    QGroupBox* timeout = SettingsForm::section(column);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Connection timeout"), timeout));
    row->addStretch(1);
    m_timeoutLabel = SettingsForm::secondaryText(QString(), 13);
    // Keeps the number and its unit on one line; secondaryText() turns wrapping on.
    m_timeoutLabel->setWordWrap(false);
    row->addWidget(m_timeoutLabel);
    m_timeoutDown = new QToolButton(timeout);
    m_timeoutDown->setText(QStringLiteral("−"));
    m_timeoutUp = new QToolButton(timeout);
    m_timeoutUp->setText(QStringLiteral("+"));
    row->addWidget(m_timeoutDown);
    row->addWidget(m_timeoutUp);
    // The cast relies on section() installing a QVBoxLayout; the plain QLayout that layout()
    // returns has no addLayout(). Change both together.
    static_cast<QVBoxLayout*>(timeout->layout())->addLayout(row);
    SettingsForm::footer(column,
                         QStringLiteral("How long Orvel waits for a server to answer before giving up. Applies to Test "
                                        "Connection, opening a connection, terminals and tunnels."));

    QGroupBox* rows = SettingsForm::section(column);
    m_tagDots = switchIn(rows, QStringLiteral("Show tag dots in the connection list"));
    m_lastUsed = switchIn(rows, QStringLiteral("Show last-used times"));
    SettingsForm::footer(column, QStringLiteral("Extra detail on each connection row. Synced across your devices."));

    showModel();
    connect(m_selectedWorkspace, &QCheckBox::toggled, &m_model, &SettingsModel::setNewConnectionsUseSelectedWorkspace);
    connect(m_tagDots, &QCheckBox::toggled, &m_model, &SettingsModel::setShowTagDots);
    connect(m_lastUsed, &QCheckBox::toggled, &m_model, &SettingsModel::setShowLastUsed);
    connect(m_timeoutDown, &QToolButton::clicked, this, [this] { stepTimeout(-5); });
    connect(m_timeoutUp, &QToolButton::clicked, this, [this] { stepTimeout(5); });
    connect(&m_model, &SettingsModel::changed, this, &ConnectionsPane::showModel);
}

// Refuses a step instead of clamping it: 7 less 5 would be 2, so the value stays 7, and 118 stays
// 118 on the way up. From 3 a step up to 8 passes, as does one from 200 down to 195.
void ConnectionsPane::stepTimeout(qint64 by) {
    const qint64 next = m_model.testConnectionTimeout() + by;
    // A step never leaves 5 to 120; a value already outside it may still step towards it.
    if ((by < 0 && next < 5) || (by > 0 && next > 120)) return;
    // The label and buttons are not touched here; they follow when the model reports the change.
    m_model.setTestConnectionTimeout(next);
}

// Only the check boxes need blockers, since setting the label's text or enabling a button emits no
// clicked signal.
void ConnectionsPane::showModel() {
    const QSignalBlocker a(m_selectedWorkspace);
    const QSignalBlocker b(m_tagDots);
    const QSignalBlocker c(m_lastUsed);
    m_selectedWorkspace->setChecked(m_model.newConnectionsUseSelectedWorkspace());
    m_tagDots->setChecked(m_model.showTagDots());
    m_lastUsed->setChecked(m_model.showLastUsed());
    const qint64 seconds = m_model.testConnectionTimeout();
    m_timeoutLabel->setText(QString::number(seconds) + QStringLiteral(" seconds"));
    // Mirrors the limits in stepTimeout(), so a button is enabled exactly when its step would be
    // accepted. At 10 the down button still works and leads to 5; at 120 the up button is off.
    // Change the bounds and the step of 5 in both places.
    m_timeoutDown->setEnabled(seconds - 5 >= 5);
    m_timeoutUp->setEnabled(seconds + 5 <= 120);
}

#include "moc_SettingsGeneralPanes.cpp"
