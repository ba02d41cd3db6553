/*
 * Fills the Help menu and carries out its items through replaceable callbacks: the code here
 * decides what to open, the callbacks do the opening. The constructor fills in defaults,
 * populate() wires the items, and web and mail items build their address only when triggered,
 * doing nothing if no usable one results. The shortcuts item passes its target pane through one
 * process-wide value that is set only while the settings window is being opened.
 */
#include "window/menus/HelpCommands.h"

#include "common/UrlOpener.h"
#include "shell/SettingsWindowLocator.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QWidget>

namespace {
// One value for all instances, which lets the static pendingSettingsPane() read it without an
// object.
std::optional<QString>& pendingPane() {
    static std::optional<QString> pane;
    return pane;
}
}  // namespace

// Callbacks left empty get their defaults here, so the other methods can call them unchecked.
// presentWelcome has no default: it stays empty, and populate() and the item's handler test for
// that.
HelpCommands::HelpCommands(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {
    if (!services_.openURL) services_.openURL = [](const QUrl& url) { UrlOpener::shared()->open(url); };
    if (!services_.settingsWindow) services_.settingsWindow = [] { return SettingsWindowLocator::settingsWindow(); };
    if (!services_.openSettingsWindow) services_.openSettingsWindow = [] { SettingsWindowLocator::openNew(); };
    if (!services_.configuredBaseURL) services_.configuredBaseURL = [] { return HelpLinks::configuredBaseURL(); };
}

std::optional<QString> HelpCommands::pendingSettingsPane() { return pendingPane(); }

void HelpCommands::populate(QMenu* menu) {
    menu->clear();
    // Visibility is settled once per populate(), while openBelow() reads the address again on each
    // click. After a change of address the web items need another populate() to appear or vanish.
    const bool web = HelpLinks::supportBaseURL(services_.configuredBaseURL()).has_value();
    const auto add = [&](const QString& text, void (HelpCommands::*slot)(), bool shown = true) {
        QAction* a = menu->addAction(text);
        a->setVisible(shown);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    QAction* help = add(QStringLiteral("Orvel Help"), &HelpCommands::openHelp, web);
    help->setShortcuts({QKeySequence(Qt::Key_F1), QKeySequence(QStringLiteral("Ctrl+?"))});
    // Offered only while something can open the settings window.
    QAction* shortcuts = add(QStringLiteral("Keyboard Shortcuts…"), &HelpCommands::openShortcutsSettings);
    shortcuts->setEnabled(SettingsWindowLocator::hasOpener());
    SettingsWindowLocator::onOpenerChanged(shortcuts,
                                           [shortcuts] { shortcuts->setEnabled(SettingsWindowLocator::hasOpener()); });
    QAction* welcome = menu->addAction(QStringLiteral("Welcome to Orvel"));
    // Without a welcome window to show, the item would do nothing: it is offered disabled.
    welcome->setEnabled(bool(services_.presentWelcome));
    connect(welcome, &QAction::triggered, this, [this] {
        if (services_.presentWelcome) services_.presentWelcome();
    });
    menu->addSeparator();
    QAction* notes = menu->addAction(QStringLiteral("Release Notes"));
    notes->setVisible(web);
    connect(notes, &QAction::triggered, this, [this] { openBelow(QStringLiteral("releasenotes")); });
    add(QStringLiteral("Email Support…"), &HelpCommands::emailSupport);
    QAction* bug = menu->addAction(QStringLiteral("Report an Issue…"));
    connect(bug, &QAction::triggered, this, [this] { reportIssue(HelpLinks::Form::bugReport); });
    QAction* feature = menu->addAction(QStringLiteral("Request a Feature…"));
    connect(feature, &QAction::triggered, this, [this] { reportIssue(HelpLinks::Form::featureRequest); });
    menu->addSeparator();
    QAction* privacy = menu->addAction(QStringLiteral("Privacy Policy"));
    privacy->setVisible(web);
    connect(privacy, &QAction::triggered, this, [this] { openBelow(QStringLiteral("privacy")); });
}

void HelpCommands::openBelow(const QString& component) {
    if (const auto base = HelpLinks::supportBaseURL(services_.configuredBaseURL()))
        services_.openURL(HelpLinks::below(*base, component));
}

void HelpCommands::openHelp() { openBelow(QStringLiteral("docs")); }

// The pane must be set before the opener runs and is cleared right after it, so a window has to
// read pendingSettingsPane() while it is being opened; a later read finds none.
void HelpCommands::openShortcutsSettings() {
    pendingPane() = QStringLiteral("shortcuts");
    // An open window on another pane is made anew, so it starts on the pending one.
    if (QWidget* open = services_.settingsWindow()) {
        // The open window goes whichever pane it shows. deleteLater() puts its destruction off
        // until control is back in the event loop, so the old object still exists while the new
        // window opens.
        open->close();
        open->deleteLater();
    }
    if (services_.openSettingsWindow) services_.openSettingsWindow();
    pendingPane().reset();
}

void HelpCommands::emailSupport() {
    const QUrl url = HelpLinks::supportEmailURL(HelpLinks::runningBuild(), HelpLinks::distributionChannel());
    if (url.isValid()) services_.openURL(url);
}

void HelpCommands::reportIssue(HelpLinks::Form form) {
    const QUrl url = HelpLinks::issueFormURL(form, HelpLinks::runningBuild());
    if (url.isValid()) services_.openURL(url);
}

#include "moc_HelpCommands.cpp"
