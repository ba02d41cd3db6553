// The session record: its exact JSON, what reads as no session, the preference that switches
// it off, and the stored bytes as another process reads them.

#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/OrvelPreferences.h"
#include "common/text/UuidText.h"
#include "shell/SessionState.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <sys/wait.h>
#include <unistd.h>

namespace session_state_test {

namespace {

// Checks the session record as JSON text, as a value in a defaults file, and as read from that
// file by a forked process. toJsonText and fromJsonText are compared with literal JSON, while save
// and load go through OrvelPreferences on a DefaultsSuite, whose stored values the tests also read
// or overwrite directly. Decoding is all or nothing, and load has no error to report: whatever it
// cannot use comes back as no session. A and B are fixed ids with letters among their digits, so a
// change of case shows.
const QUuid A = QUuid::fromString(QStringLiteral("a1b2c3d4-0000-4a00-8000-000000000001"));
const QUuid B = QUuid::fromString(QStringLiteral("a1b2c3d4-0000-4a00-8000-000000000002"));

// QUuid::toString writes lower case, so expected ids are taken from uuidText instead.
QString upper(const QUuid& id) { return uuidText(id); }

// A suite of its own with the registered preferences, as the app's is.
struct SessionSuite {
    SessionSuite() : suite(path()), preferences(suite, nullptr) {}
    static QString path() {
        // Numbers the directories session-0, session-1 and so on, so two suites in one process
        // never share a file.
        static std::atomic<int> counter{0};
        const QString dir =
            QString::fromStdString(orveltest::testHome()) + QStringLiteral("/session-%1").arg(counter++);
        QDir().mkpath(dir);
        return dir + QStringLiteral("/defaults.json");
    }
    // Must stay above preferences, which is built on it and has to be destroyed first.
    DefaultsSuite suite;
    OrvelPreferences preferences;
};

}  // namespace

TEST(SessionState, EncodesCompactlyInKeyOrderWithUpperCaseIds) {
    const SessionState state{SidebarItem::library(LibraryFilter::databases), {A, B}, B};
    EXPECT_EQ(
        state.toJsonText(),
        QStringLiteral(
            R"({"selection":{"library":{"_0":"databases"}},"openConnectionIDs":["%1","%2"],"activeConnectionID":"%2"})")
            .arg(upper(A), upper(B))
            .toUtf8());
    // Without a value, selection and activeConnectionID are left out, not written as null, while
    // the id list is written even when empty.
    EXPECT_EQ(SessionState().toJsonText(), QByteArray(R"({"openConnectionIDs":[]})"));
    EXPECT_EQ(SessionState::fromJsonText(state.toJsonText()), state);
}

TEST(SessionState, DecodingReadsByKeyAndFailsTheWholeRecordOnAnyFault) {
    // The lower-case form is for the first case: ids are written in upper case but accepted in
    // either.
    const QString a = upper(A), b = upper(B), lowerA = A.toString(QUuid::WithoutBraces);
    using S = std::optional<SessionState>;
    // S() stands for a record that is refused. Selection and front tab may be missing or null, but
    // openConnectionIDs is required, and unknown keys are ignored. One fault spoils everything: in
    // "one bad id" the valid first id is lost as well.
    const struct {
        const char* name;
        QString json;
        S expected;
    } cases[] = {
        {"lower-case ids", QStringLiteral(R"({"openConnectionIDs":["%1"],"activeConnectionID":"%1"})").arg(lowerA),
         SessionState{std::nullopt, {A}, A}},
        {"selection missing",
         QStringLiteral(R"({"openConnectionIDs":["%1","%2"],"activeConnectionID":"%2"})").arg(a, b),
         SessionState{std::nullopt, {A, B}, B}},
        {"selection and front tab null",
         QStringLiteral(R"({"selection":null,"openConnectionIDs":["%1"],"activeConnectionID":null})").arg(a),
         SessionState{std::nullopt, {A}, std::nullopt}},
        {"keys in another order, extra keys",
         QStringLiteral(
             R"({"version":7,"activeConnectionID":"%1","openConnectionIDs":["%1"],"selection":{"accounts":{}}})")
             .arg(a),
         SessionState{SidebarItem::accounts(), {A}, A}},
        {"no tabs, a selection",
         QStringLiteral(R"({"selection":{"workspace":{"_0":"%1"}},"openConnectionIDs":[]})").arg(a),
         SessionState{SidebarItem::workspace(A), {}, std::nullopt}},
        {"no openConnectionIDs", QStringLiteral(R"({"selection":{"accounts":{}},"activeConnectionID":"%1"})").arg(a),
         S()},
        {"one bad id", QStringLiteral(R"({"openConnectionIDs":["%1","not-a-uuid"]})").arg(a), S()},
        {"braced id", QStringLiteral(R"({"openConnectionIDs":["{%1}"]})").arg(a), S()},
        {"bad front tab", QStringLiteral(R"({"openConnectionIDs":["%1"],"activeConnectionID":"x"})").arg(a), S()},
        {"unknown case", QStringLiteral(R"({"selection":{"bookmarks":{}},"openConnectionIDs":[]})"), S()},
        {"bad filter", QStringLiteral(R"({"selection":{"library":{"_0":"everything"}},"openConnectionIDs":[]})"), S()},
        {"ids not an array", QStringLiteral(R"({"openConnectionIDs":"%1"})").arg(a), S()},
        {"id a number", QStringLiteral(R"({"openConnectionIDs":[7]})"), S()},
        {"front tab a number", QStringLiteral(R"({"openConnectionIDs":[],"activeConnectionID":7})"), S()},
        {"not an object", QStringLiteral(R"(["%1"])").arg(a), S()},
        {"not JSON", QStringLiteral("{\"openConnectionIDs\":["), S()},
    };
    for (const auto& c : cases) EXPECT_EQ(SessionState::fromJsonText(c.json.toUtf8()), c.expected) << c.name;
}

TEST(SessionState, LoadGivesNothingForAnEmptyAWrongOrAnAbsentRecord) {
    SessionSuite s;
    const QString key = QString::fromLatin1(SessionState::storageKey);
    // Nothing has been saved in this new suite, which is the absent case.
    EXPECT_FALSE(SessionState::load(s.preferences).has_value());

    const SessionState state{SidebarItem::library(LibraryFilter::databases), {A, B}, B};
    state.save(s.preferences);
    EXPECT_EQ(SessionState::load(s.preferences), state);
    // Stored as a data value, not as a text.
    EXPECT_TRUE(s.suite.storedValues()[key.toStdString()].contains("$data"));

    // The empty session is written, and reads as nothing.
    SessionState().save(s.preferences);
    // The bytes are there, so the empty result below comes from load treating an empty session as
    // none, not from a missing record.
    EXPECT_EQ(s.suite.data(key), QByteArray(R"({"openConnectionIDs":[]})"));
    EXPECT_FALSE(SessionState::load(s.preferences).has_value());

    // The same JSON kept as a text is not a data value.
    ASSERT_TRUE(s.suite.setString(key, QString::fromUtf8(state.toJsonText())));
    EXPECT_FALSE(SessionState::load(s.preferences).has_value());
    // Now the kind of value is right but the JSON is cut short, so the refusal comes from
    // decoding.
    ASSERT_TRUE(s.suite.setData(key, QByteArray("{\"openConnectionIDs\":")));
    EXPECT_FALSE(SessionState::load(s.preferences).has_value());
    // Loading never removes what it could not read.
    EXPECT_TRUE(s.suite.hasStoredValue(key));
}

TEST(SessionState, SwitchedOffItLoadsNothingAndSaveRemovesTheRecord) {
    SessionSuite s;
    const QString key = QString::fromLatin1(SessionState::storageKey);
    const SessionState state{std::nullopt, {A}, A};
    state.save(s.preferences);
    // Switching off does not touch the record by itself: load gives nothing while the value stays,
    // and only the next save removes it.
    ASSERT_TRUE(s.suite.setBool(QString::fromLatin1(SessionState::preferenceKey), false));
    EXPECT_FALSE(SessionState::load(s.preferences).has_value());
    EXPECT_TRUE(s.suite.hasStoredValue(key));
    state.save(s.preferences);
    EXPECT_FALSE(s.suite.hasStoredValue(key));
    // Switched on again, save writes a new record, as the old one was removed above.
    ASSERT_TRUE(s.suite.setBool(QString::fromLatin1(SessionState::preferenceKey), true));
    state.save(s.preferences);
    EXPECT_EQ(SessionState::load(s.preferences), state);
}

TEST(SessionState, TheStoredBytesReadBackInAnotherProcess) {
    SessionSuite s;
    const SessionState state{SidebarItem::favorite(A), {A, B}, A};
    state.save(s.preferences);
    const QString path = s.suite.filePath();
    // The child gets a copy of this process's memory, so it opens a new suite from the path, and
    // what it loads has to come from the file. The save above must therefore have reached the disk
    // by now.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DefaultsSuite other(path);
        OrvelPreferences preferences(other, nullptr);
        const auto loaded = SessionState::load(preferences);
        // _exit skips exit handlers and static destructors, so the child neither goes on with the
        // test run nor cleans up what the parent still uses. The comparison travels back as the
        // exit code, 0 for equal.
        _exit(loaded == state ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code means something only after a normal exit, so a child that crashed fails here
    // too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The file keeps private modes.
    EXPECT_EQ(QFile(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
}

}  // namespace session_state_test
