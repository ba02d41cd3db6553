// The Help menu as built and triggered: the web items follow the base address, every item opens
// its link, and the shortcuts item makes the settings window anew on its pane.

#include "shell/SettingsWindowLocator.h"
#include "window/menus/HelpCommands.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QUrlQuery>
#include <QWidget>

namespace help_commands_test {

struct MenuRecorder {
    QList<QUrl> opened;
    QString base;
    QWidget* settings = nullptr;
    QStringList settingsOpenedOn;
    int welcomes = 0;

    HelpCommands::Services services() {
        return {[this](const QUrl& u) { opened << u; }, [this] { return settings; },
                [this] { settingsOpenedOn << HelpCommands::pendingSettingsPane().value_or(QStringLiteral("<none>")); },
                [this] { ++welcomes; }, [this] { return base; }};
    }
};

// The shown entries, separators as "-".
QStringList shown(QMenu& menu) {
    QStringList out;
    for (QAction* a : menu.actions())
        if (a->isVisible()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

QAction* item(QMenu& menu, const QString& text) {
    for (QAction* a : menu.actions())
        if (a->text() == text) return a;
    return nullptr;
}

TEST(HelpCommands, WebItemsFollowTheBaseAddress) {
    const QStringList all{"Orvel Help",     "Keyboard Shortcuts…", "Welcome to Orvel",   "-", "Release Notes",
                          "Email Support…", "Report an Issue…",    "Request a Feature…", "-", "Privacy Policy"};
    const QStringList withoutWeb{"Keyboard Shortcuts…", "Welcome to Orvel",   "-", "Email Support…",
                                 "Report an Issue…",    "Request a Feature…", "-"};
    const struct {
        const char* base;
        bool web;
    } cases[] = {{" https://help.example.test \n", true},
                 {"HTTPS://help.example.test", true},
                 {"ftp://x", false},
                 {"", false},
                 {"https://support.orvel.invalid", false},
                 {"::bad", false}};
    for (const auto& c : cases) {
        MenuRecorder rec;
        rec.base = QString::fromLatin1(c.base);
        HelpCommands commands(rec.services());
        QMenu menu;
        commands.populate(&menu);
        EXPECT_EQ(shown(menu), c.web ? all : withoutWeb) << c.base;
    }
}

TEST(HelpCommands, ItemsOpenTheirLinks) {
    MenuRecorder rec;
    rec.base = QStringLiteral(" https://help.example.test \n");
    HelpCommands commands(rec.services());
    QMenu menu;
    commands.populate(&menu);
    EXPECT_EQ(item(menu, "Orvel Help")->shortcuts(),
              (QList<QKeySequence>{QKeySequence(Qt::Key_F1), QKeySequence(QStringLiteral("Ctrl+?"))}));
    for (const char* text : {"Orvel Help", "Release Notes", "Privacy Policy", "Email Support…", "Report an Issue…",
                             "Request a Feature…", "Welcome to Orvel"})
        item(menu, QString::fromUtf8(text))->trigger();
    ASSERT_EQ(rec.opened.size(), 6);
    EXPECT_EQ(rec.opened[0].toString(), "https://help.example.test/docs");
    EXPECT_EQ(rec.opened[1].toString(), "https://help.example.test/releasenotes");
    EXPECT_EQ(rec.opened[2].toString(), "https://help.example.test/privacy");
    EXPECT_EQ(rec.opened[3].scheme(), "mailto");
    EXPECT_EQ(QUrlQuery(rec.opened[3]).queryItemValue("subject", QUrl::FullyDecoded),
              "Orvel " + HelpLinks::version() + " support");
    EXPECT_EQ(QUrlQuery(rec.opened[4]).queryItemValue("template"), "bug_report.yml");
    EXPECT_TRUE(QUrlQuery(rec.opened[4]).hasQueryItem("macos"));
    EXPECT_EQ(QUrlQuery(rec.opened[5]).queryItemValue("template"), "feature_request.yml");
    EXPECT_FALSE(QUrlQuery(rec.opened[5]).hasQueryItem("macos"));
    EXPECT_EQ(rec.welcomes, 1);
}

// With no services given (no settings opener, no welcome window): the items that would do
// nothing are shown disabled, the others enabled. Start-up gives the welcome window (first launch).
TEST(HelpCommands, ItemsThatCannotWorkInTheRealStartUpAreDisabled) {
    SettingsWindowLocator::installOpener({});
    HelpCommands commands;
    QMenu menu;
    commands.populate(&menu);
    const QStringList disabled{"Keyboard Shortcuts…", "Welcome to Orvel"};
    for (QAction* a : menu.actions()) {
        if (a->isSeparator() || !a->isVisible()) continue;
        EXPECT_EQ(a->isEnabled(), !disabled.contains(a->text())) << a->text().toStdString();
    }
}

// Removes the installed settings opener when the test ends.
struct InstalledOpener {
    InstalledOpener() {
        SettingsWindowLocator::installOpener([] {});
    }
    ~InstalledOpener() { SettingsWindowLocator::installOpener({}); }
};

TEST(HelpCommands, ShortcutsItemMakesTheSettingsWindowAnewOnItsPane) {
    InstalledOpener opener;
    MenuRecorder rec;
    QPointer<QWidget> open = new QWidget;
    open->show();
    rec.settings = open;
    HelpCommands commands(rec.services());
    QMenu menu;
    commands.populate(&menu);
    item(menu, "Keyboard Shortcuts…")->trigger();
    EXPECT_EQ(rec.settingsOpenedOn, QStringList{"shortcuts"});
    EXPECT_FALSE(HelpCommands::pendingSettingsPane());
    EXPECT_TRUE(QTest::qWaitFor([&] { return open.isNull(); }, 20000));
    // Without a window open it opens one, again on the pane.
    rec.settings = nullptr;
    item(menu, "Keyboard Shortcuts…")->trigger();
    EXPECT_EQ(rec.settingsOpenedOn, (QStringList{"shortcuts", "shortcuts"}));
    EXPECT_FALSE(HelpCommands::pendingSettingsPane());
}

// With nothing that can open the settings window the item is offered disabled, and choosing it
// does nothing; it follows an opener installed or removed later.
TEST(HelpCommands, ShortcutsItemIsOfferedOnlyWhileSettingsCanOpen) {
    MenuRecorder rec;
    HelpCommands commands(rec.services());
    QMenu menu;
    commands.populate(&menu);
    QAction* shortcuts = item(menu, "Keyboard Shortcuts…");
    EXPECT_FALSE(shortcuts->isEnabled());
    shortcuts->trigger();
    EXPECT_TRUE(rec.settingsOpenedOn.isEmpty());
    {
        InstalledOpener opener;
        EXPECT_TRUE(shortcuts->isEnabled());
        shortcuts->trigger();
        EXPECT_EQ(rec.settingsOpenedOn, QStringList{"shortcuts"});
        // Filled again, the new item follows too.
        commands.populate(&menu);
        shortcuts = item(menu, "Keyboard Shortcuts…");
        EXPECT_TRUE(shortcuts->isEnabled());
    }
    EXPECT_FALSE(shortcuts->isEnabled());
}

}  // namespace help_commands_test
