// The comparison edit state driven through a scripted question: what runs, what is asked, what
// is kept; the window title; the clipboard's text as a file.
#include "compare/CompareEditState.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace compare_edit_state_test {

// While answer is empty the question is recorded but its callback is never called, like a sheet
// left open.
struct Script {
    std::optional<CompareEditState::Answer> answer;
    QList<CompareEditState::Question> asked;
};

// A plain QObject can stand for the window, since the edited mark is read back as a property by
// name. The counters show which callbacks ran.
struct Harness {
    CompareEditState state;
    QObject window;
    Script script;
    int ran = 0;
    int saves = 0;
    int discards = 0;
    bool saveAnswer = true;

    // The presenter captures this, so a Harness has to stay where it was built and must not be
    // copied or moved.
    Harness() {
        state.setWindow(&window);
        state.setPresenter(
            [this](const CompareEditState::Question& question, std::function<void(CompareEditState::Answer)> done) {
                script.asked.append(question);
                if (script.answer) done(*script.answer);
            });
    }
    // Marks B as unsaved. The save callback reports saveAnswer, so a test can make saving fail,
    // and the discard callback only counts.
    void markB() {
        state.setUnsaved(
            QStringLiteral("B"),
            [this] {
                ++saves;
                return saveAnswer;
            },
            [this] { ++discards; });
    }
    // A property that was never set reads as an invalid variant, which converts to false, so a
    // fresh window counts as unedited.
    bool edited() const { return window.property("windowModified").toBool(); }
};

TEST(CompareEditState, ProceedRunsAsksAndKeepsByTheAnswer) {
    {
        Harness h;
        // With nothing unsaved the action runs at once, inside the call, and no question is put.
        h.state.proceed("comparing again", [&] { ++h.ran; });
        EXPECT_EQ(h.ran, 1);
        EXPECT_TRUE(h.script.asked.isEmpty());
    }
    {
        Harness h;
        h.markB();
        h.state.proceed("comparing again", [&] { ++h.ran; });  // no answer yet: the sheet is open
        ASSERT_EQ(h.script.asked.size(), 1);
        EXPECT_EQ(h.script.asked[0].message, "Save the changes in B before comparing again?");
        EXPECT_EQ(h.script.asked[0].informative,
                  "Changes you copied across are only in this window until you save them.");
        EXPECT_EQ(h.script.asked[0].buttons, (QStringList{"Save", "Cancel", "Don't Save"}));
        EXPECT_EQ(h.ran, 0);
    }
    struct Case {
        const char* name;
        CompareEditState::Answer answer;
        bool saveAnswer;
        int ran, saves, discards;
        bool kept;
    };
    // After the answer and the save result come the expected ran, saves and discards, then whether
    // the changes are kept. A failed save was tried once, yet the action does not run and B stays
    // unsaved, so nothing is lost.
    const Case cases[] = {
        {"cancel", CompareEditState::Answer::Cancel, true, 0, 0, 0, true},
        {"don't save", CompareEditState::Answer::DontSave, true, 1, 0, 1, false},
        {"save fails", CompareEditState::Answer::Save, false, 0, 1, 0, true},
        {"save succeeds", CompareEditState::Answer::Save, true, 1, 1, 0, false},
    };
    for (const Case& c : cases) {
        Harness h;
        h.markB();
        h.saveAnswer = c.saveAnswer;
        h.script.answer = c.answer;
        h.state.proceed("switching files", [&] { ++h.ran; });
        EXPECT_EQ(h.ran, c.ran) << c.name;
        EXPECT_EQ(h.saves, c.saves) << c.name;
        EXPECT_EQ(h.discards, c.discards) << c.name;
        EXPECT_EQ(h.state.unsaved().has_value(), c.kept) << c.name;
        // The window's mark must agree with the unsaved state after every answer.
        EXPECT_EQ(h.edited(), c.kept) << c.name;
    }
}

TEST(CompareEditState, TheWindowIsMarkedWhileSomethingIsUnsaved) {
    Harness h;
    EXPECT_FALSE(h.edited());
    // Empty callbacks will do here, because no question is put that would call them.
    h.state.setUnsaved(QStringLiteral("A and B"), {}, {});
    EXPECT_TRUE(h.edited());
    EXPECT_EQ(h.state.unsaved(), QStringLiteral("A and B"));
    h.state.clearUnsaved();
    EXPECT_FALSE(h.edited());
    EXPECT_FALSE(h.state.unsaved());
    // Without anyone to ask, nothing unsaved is thrown away and nothing runs.
    CompareEditState lone;
    // This state has neither a window nor a presenter, so proceed cannot get an answer and has to
    // hold back.
    lone.setUnsaved(QStringLiteral("A"), {}, {});
    int ran = 0;
    lone.proceed("closing", [&] { ++ran; });
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(lone.unsaved(), QStringLiteral("A"));
}

TEST(CompareEditState, WindowTitles) {
    CompareSession session;
    session.left = "/tmp/x/orvel-compare/1/Clipboard.json";
    session.right = "/home/me/notes.json";
    session.leftDisplay = "Clipboard";
    // The display name replaces the left file's name, while the right side, having none, falls
    // back to the last part of its path.
    EXPECT_EQ(compareWindowTitle(session), QString::fromUtf8("Clipboard \u2194 notes.json"));
    session.label = "";
    // An empty label counts as no label; only one with text replaces the whole title.
    EXPECT_EQ(compareWindowTitle(session), QString::fromUtf8("Clipboard \u2194 notes.json"));
    session.label = "Release notes";
    EXPECT_EQ(compareWindowTitle(session), "Release notes");
    CompareSession folders;
    folders.left = "/srv/a/";
    folders.right = "/srv/b";
    // The trailing slash of "/srv/a/" must not leave an empty name.
    EXPECT_EQ(compareWindowTitle(folders), QString::fromUtf8("a \u2194 b"));
}

// The scratch file takes the suffix of the file it is compared with, so notes.json gives
// Clipboard.json, and Makefile, having no suffix, gives plain Clipboard.
TEST(CompareEditState, TheClipboardBecomesAPrivateScratchFile) {
    EXPECT_EQ(CompareClipboard::fileName(QStringLiteral("/home/me/notes.json")), "Clipboard.json");
    EXPECT_EQ(CompareClipboard::fileName(QStringLiteral("/home/me/Makefile")), "Clipboard");
    EXPECT_EQ(CompareClipboard::fileName(std::nullopt), "Clipboard");

    QStringList alerts;
    const auto alert = [&](const QString& title, const QString& message) { alerts << title << message; };
    QGuiApplication::clipboard()->setText(QStringLiteral("{\"a\": 1}\n"));
    const auto made = CompareClipboard::makeFile(QStringLiteral("/home/me/notes.json"), alert);
    ASSERT_TRUE(made);
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(QFileInfo(made->file).fileName(), "Clipboard.json");
    EXPECT_EQ(QFileInfo(made->file).absolutePath(), made->folder);
    EXPECT_TRUE(made->folder.contains("orvel-compare")) << made->folder.toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(made->folder).constData(), &info), 0);
    // The mask drops the file type bits from st_mode. What remains must be access for the owner
    // alone, as the clipboard may hold private text.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    QFile file(made->file);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "{\"a\": 1}\n");

    // A clipboard without text data: the alert, and no file.
    QGuiApplication::clipboard()->setMimeData(new QMimeData);
    EXPECT_FALSE(CompareClipboard::makeFile(std::nullopt, alert));
    // The list was still empty after the first call, so this also proves that exactly one alert
    // was raised, title first.
    EXPECT_EQ(alerts, (QStringList{"The clipboard holds no text", "Copy some text first, then compare again."}));
}

}  // namespace compare_edit_state_test
