// The transfer-core bridge over a fake adapter: strict decoding of replies, failure texts, the
// stat mapping and the refusal of texts the core would read short.
#include "files/backends/CoreFileBackend.h"
#include "files/backends/CoreTransfer.h"
#include "files/backends/RemoteNames.h"
#include "support/Futures.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace core_transfer_bridge_test {

using CoreTransfer::Result;

// The core's reply as the core hands it over: a malloc'ed copy, or null.
char* coreReply(const char* json) { return json ? ::strdup(json) : nullptr; }

TEST(CoreTransferDecode, RepliesAreReadStrictlyOrNotAtAll) {
    // This text is for a null pointer only. A reply that exists but can't be read, even an empty
    // object, gives the other one.
    const QString nothing = QStringLiteral("The transfer core returned nothing");
    const QString invalid = QStringLiteral("The transfer core returned invalid data");
    // A single bad field rejects the whole reply: in "entry without mode" the first entry is
    // complete and is still not returned. Numbers must fit their type. 4294967296 is 2^32, one
    // more than 32 bits can hold, and 9223372036854775808 is 2^63, one more than the largest
    // qint64.
    const struct {
        const char* name;
        const char* reply;
        Result expected;
    } cases[] = {
        {"null reply", nullptr, Result::failed(nothing)},
        {"no ok", "{}", Result::failed(invalid)},
        {"not JSON", "ok", Result::failed(invalid)},
        {"ok of another type", R"({"ok":"true"})", Result::failed(invalid)},
        {"entry without mode",
         R"({"ok":true,"entries":[{"name":"a","isDir":false,"size":1,"modified":2,"mode":420},)"
         R"({"name":"b","isDir":false,"size":1,"modified":2}]})",
         Result::failed(invalid)},
        {"size as a float", R"({"ok":true,"entry":{"name":"a","isDir":false,"size":1.5,"modified":2,"mode":420}})",
         Result::failed(invalid)},
        {"mode beyond 32 bits",
         R"({"ok":true,"entry":{"name":"a","isDir":false,"size":1,"modified":2,"mode":4294967296}})",
         Result::failed(invalid)},
        {"handle beyond 64 bits", R"({"ok":true,"handle":9223372036854775808})", Result::failed(invalid)},
        {"error of another type", R"({"ok":false,"error":7})", Result::failed(invalid)},
        {"null hint", R"({"ok":false,"error":"x","hint":null})", Result::failed(invalid)},
        {"hostKey not an object", R"({"ok":false,"hostKey":"k"})", Result::failed(invalid)},
        {"name bytes not Base64",
         R"({"ok":true,"entry":{"name":"a","nameBase64":"a$==","isDir":false,"size":1,"modified":2,"mode":420}})",
         Result::failed(invalid)},
        {"name bytes empty",
         R"({"ok":true,"entry":{"name":"a","nameBase64":"","isDir":false,"size":1,"modified":2,"mode":420}})",
         Result::failed(invalid)},
        {"name bytes of another type",
         R"({"ok":true,"entry":{"name":"a","nameBase64":7,"isDir":false,"size":1,"modified":2,"mode":420}})",
         Result::failed(invalid)},
    };
    for (const auto& c : cases) EXPECT_EQ(CoreTransfer::decodeReply(coreReply(c.reply)), c.expected) << c.name;

    // An empty folder: the core leaves "entries" out.
    const Result empty = CoreTransfer::decodeReply(coreReply(R"({"ok":true})"));
    EXPECT_TRUE(empty.ok);
    // A missing list stays distinct from an empty one, so callers have to treat nullopt in a
    // successful reply as no entries.
    EXPECT_EQ(empty.entries, std::nullopt);

    // 64-bit values exactly, never through a double.
    const Result big = CoreTransfer::decodeReply(
        coreReply(R"({"ok":true,"handle":9223372036854775807,"bytes":9007199254740993,"remoteAddress":"127.0.0.1:22",)"
                  R"("hostKey":{"subject":"h:22","issuer":"ssh-ed25519","sha256":"ab"},)"
                  R"("entries":[{"name":"x","isDir":true,"size":-1,"modified":0,"mode":-1}]})"));
    EXPECT_TRUE(big.ok);
    EXPECT_EQ(big.handle, std::numeric_limits<qint64>::max());
    // This is 2^53 + 1. A double can't hold it and would give 9007199254740992, so the check fails
    // if the number is ever parsed as floating point.
    EXPECT_EQ(big.bytes, 9007199254740993LL);
    EXPECT_EQ(big.remoteAddress, QStringLiteral("127.0.0.1:22"));
    ASSERT_TRUE(big.hostKey);
    EXPECT_EQ(big.hostKey->subject, QStringLiteral("h:22"));
    // "expires" may be absent from a host key without making the reply invalid.
    EXPECT_EQ(big.hostKey->expires, std::nullopt);
    ASSERT_TRUE(big.entries);
    // Negative sizes and modes are accepted as they are. The last field, the raw name, is empty
    // because the entry has no "nameBase64".
    EXPECT_EQ(*big.entries, (QList<CoreTransfer::Entry>{{QStringLiteral("x"), true, -1, 0, -1, {}}}));

    // Ill-formed UTF-8 is repaired, not refused.
    const Result repaired = CoreTransfer::decodeReply(coreReply("{\"ok\":false,\"error\":\"bad \xff name\"}"));
    // The byte 0xFF can't occur in UTF-8 and becomes the replacement character U+FFFD, while the
    // rest of the message stays readable.
    EXPECT_EQ(repaired.error, QStringLiteral("bad \uFFFD name"));
}

// Every byte string comes back whole from its text form, and UTF-8 reads as itself.
TEST(RemoteNameBytes, EveryNameSurvivesItsTextForm) {
    // Besides valid names, the list has a Latin-1 byte, an encoded surrogate, sequences cut short,
    // an overlong form and a code point beyond U+10FFFF. A normal decoder would replace these and
    // lose the original bytes.
    for (const QByteArray& bytes :
         {QByteArray(), QByteArray("plain.txt"), QByteArray("caf\xc3\xa9"), QByteArray("\xf0\x9f\x93\x81"),
          QByteArray("caf\xe9.txt"), QByteArray("\xff\xfe\x80"), QByteArray("\xed\xa0\x80"), QByteArray("cut\xe2\x82"),
          QByteArray("\xc0\xaf"), QByteArray("\xf4\x90\x80\x80"), QByteArray("\xf0\x9f\x93"),
          QByteArray("a\x7f\x01")}) {
        const QString text = remoteText(bytes);
        EXPECT_EQ(remoteBytes(text), bytes) << bytes.toHex().toStdString();
        // Decoding replaces ill-formed bytes, so only valid UTF-8 comes through this round trip
        // unchanged.
        const bool utf8 = QString::fromUtf8(bytes).toUtf8() == bytes;
        // Tested in both directions: valid names must read as ordinary text, and invalid ones must
        // not look like their repaired form, or two different files could share one text.
        EXPECT_EQ(text == QString::fromUtf8(bytes), utf8) << bytes.toHex().toStdString();
    }
    // A byte's stand-in is a lone surrogate, so texts join as their bytes do.
    EXPECT_EQ(remoteBytes(remoteText("a\xe2") + remoteText("\x82\xac")), QByteArray("a\xe2\x82\xac"));
    EXPECT_EQ(remoteText("\xe9"), QString(QChar(char16_t(0xDCE9))));
    // Other lone surrogates have no byte behind them.
    EXPECT_EQ(remoteBytes(QString(QChar(char16_t(0xD800))) + u'x'), QByteArray("\xef\xbf\xbdx"));
    EXPECT_EQ(remoteBytes(QString(QChar(char16_t(0xDC10)))), QByteArray("\xef\xbf\xbd"));
}

// The listed bytes come back in the path sent for them.
TEST(CoreTransferRun, ANameThatIsNotUtf8ReachesTheCoreAsItsBytes) {
    const Result listed = CoreTransfer::decodeReply(
        coreReply(R"({"ok":true,"entries":[{"name":"caf\uFFFD.txt","nameBase64":"Y2Fm6S50eHQ=","isDir":false,"size":1,)"
                  R"("modified":0,"mode":0},{"name":"caf\u00e9.txt","isDir":false,"size":2,"modified":0,"mode":0}]})"));
    ASSERT_TRUE(listed.entries);
    ASSERT_EQ(listed.entries->size(), 2);
    // The display name is the repaired one and can't be used to find the file again. The exact
    // bytes are kept next to it in rawName.
    EXPECT_EQ(listed.entries->at(0).name, QStringLiteral("caf\uFFFD.txt"));
    EXPECT_EQ(listed.entries->at(0).rawName, QByteArray("caf\xe9.txt"));
    // Without "nameBase64" the name itself is already exact, so there is nothing extra to keep.
    EXPECT_TRUE(listed.entries->at(1).rawName.isEmpty());

    QByteArray seen;
    const CoreTransfer::Adapter fake = [&](const char* const* t) {
        // Assigning to a QByteArray copies the text, so the check below does not depend on how
        // long the adapter's arguments live.
        seen = t[0];
        return coreReply(R"({"ok":true})");
    };
    const QString path = QStringLiteral("d/") + remoteText(listed.entries->at(0).rawName);
    EXPECT_TRUE(orveltest::resultOf(CoreTransfer::run(fake, {path})).ok);
    EXPECT_EQ(seen, QByteArray("d/caf\xe9.txt"));
}

TEST(CoreTransferDecode, TheFailureTextPutsANonEmptyHintOnItsOwnLine) {
    const struct {
        std::optional<QString> error, hint;
        const char* expected;
    } cases[] = {
        {QStringLiteral("Denied"), QString(), "Denied"},
        {QStringLiteral("Denied"), std::nullopt, "Denied"},
        {std::nullopt, QStringLiteral("Check the path."), "The operation failed\nCheck the path."},
        {QStringLiteral("Denied"), QStringLiteral("Ask the admin."), "Denied\nAsk the admin."},
    };
    for (const auto& c : cases) {
        // A fresh Result for each case. With no error set, the text falls back to "The operation
        // failed", and an empty hint must not leave a blank second line.
        Result r;
        r.error = c.error;
        r.hint = c.hint;
        EXPECT_EQ(r.failureMessage(), QString::fromUtf8(c.expected));
    }
}

TEST(CoreTransferStat, RepliesBecomeOutcomes) {
    const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    // Only the size is known: a modification time of 0 and a mode of -1 both mean "not given" and
    // leave their fields unset.
    RemoteStat bare;
    bare.size = 5;
    RemoteStat oneSecond = bare;
    oneSecond.modified = epoch.addSecs(1);
    // Octal 0640 is 416 in decimal, the value in the JSON reply below.
    oneSecond.mode = 0640;
    oneSecond.isDirectory = true;
    const struct {
        const char* name;
        const char* reply;
        RemoteStatOutcome expected;
        bool lost;
    } cases[] = {
        {"no time, no mode", R"({"ok":true,"entry":{"name":"a","isDir":false,"size":5,"modified":0,"mode":-1}})",
         RemoteStatOutcome::found(bare), false},
        {"one second after the epoch",
         R"({"ok":true,"entry":{"name":"a","isDir":true,"size":5,"modified":1,"mode":416}})",
         RemoteStatOutcome::found(oneSecond), false},
        {"ok without an entry", R"({"ok":true})",
         RemoteStatOutcome::failure(QStringLiteral("The operation failed"), false), false},
        {"missing", R"({"ok":false,"error":"That file no longer exists","errorKind":"notFound"})",
         RemoteStatOutcome::notFound(), false},
        {"closed handle",
         R"({"ok":false,"error":"The connection was closed","hint":"Reconnecting…","errorKind":"sessionLost"})",
         RemoteStatOutcome::failure(QStringLiteral("The connection was closed"), true), true},
        {"cancelled is no lost session", R"({"ok":false,"error":"Cancelled","errorKind":"cancelled"})",
         RemoteStatOutcome::failure(QStringLiteral("Cancelled"), false), false},
    };
    for (const auto& c : cases) {
        // A new session for each case, since a session marked as lost by one case would spoil the
        // next.
        RemoteSession session(ConnectorRequest{}, 7);
        // The call has two results: the returned outcome, and the lost mark set on the session
        // passed in. "Cancelled" is a failure here but leaves the session usable. The hint does
        // not become part of the message.
        EXPECT_EQ(CoreTransfer::statOutcome(CoreTransfer::decodeReply(coreReply(c.reply)), &session), c.expected)
            << c.name;
        EXPECT_EQ(session.isLost(), c.lost) << c.name;
    }
}

TEST(CoreBackendOutcomes, CancelledLosesTheSessionForListingsAndTransfersOnly) {
    const struct {
        const char* reply;
        bool listLost, transferLost, changeLost;
        const char* transferMessage;
        const char* changeMessage;
    } cases[] = {
        {R"({"ok":false,"error":"Cancelled","errorKind":"cancelled"})", true, true, false, "Cancelled", "Cancelled"},
        {R"({"ok":false,"error":"The connection was closed","hint":"Reconnecting…","errorKind":"sessionLost"})", true,
         // A transfer ends with its session: it promises no reconnecting.
         true, true, "The connection was closed", "The connection was closed"},
        {R"({"ok":false,"error":"Permission denied","hint":"Ask the owner.","errorKind":"notFound"})", false, false,
         false, "Permission denied\nAsk the owner.", "Permission denied"},
        {R"({"ok":false,"hint":"Ask the owner."})", false, false, false, "The operation failed\nAsk the owner.",
         "The operation failed"},
    };
    for (const auto& c : cases) {
        const Result r = CoreTransfer::decodeReply(coreReply(c.reply));
        // Three sessions, because the same reply is judged by three functions and a mark set by
        // one would hide what the others do.
        RemoteSession listed(ConnectorRequest{}, 1), moved(ConnectorRequest{}, 1), changed(ConnectorRequest{}, 1);
        const std::optional<RemoteListing> listing = CoreFileBackend::listingFailure(r, listed);
        ASSERT_TRUE(listing) << c.reply;
        EXPECT_EQ(listing->sessionLost, c.listLost) << c.reply;
        EXPECT_EQ(listed.isLost(), c.listLost) << c.reply;
        // A listing keeps error and hint apart, while a transfer joins them into one message and a
        // change reports the error alone.
        EXPECT_EQ(listing->errorMessage, r.errorOrDefault()) << c.reply;
        EXPECT_EQ(listing->errorHint, r.hint) << c.reply;
        EXPECT_EQ(CoreFileBackend::transferOutcome(r, moved),
                  RemoteOpResult::failure(QString::fromUtf8(c.transferMessage), c.transferLost))
            << c.reply;
        EXPECT_EQ(moved.isLost(), c.transferLost) << c.reply;
        // A cancelled change keeps its session, unlike a cancelled listing or transfer given the
        // same reply.
        EXPECT_EQ(CoreFileBackend::changeOutcome(r, changed),
                  RemoteOpResult::failure(QString::fromUtf8(c.changeMessage), c.changeLost))
            << c.reply;
        EXPECT_EQ(changed.isLost(), c.changeLost) << c.reply;
    }
    // For a successful reply, listingFailure() returns nullopt, meaning the caller can go on to
    // read the entries. None of the calls may mark the session as lost.
    RemoteSession fine(ConnectorRequest{}, 1);
    EXPECT_EQ(CoreFileBackend::listingFailure(CoreTransfer::decodeReply(coreReply(R"({"ok":true})")), fine),
              std::nullopt);
    EXPECT_EQ(CoreFileBackend::transferOutcome(CoreTransfer::decodeReply(coreReply(R"({"ok":true,"bytes":9})")), fine),
              RemoteOpResult::success(9));
    EXPECT_FALSE(fine.isLost());
}

TEST(CoreTransferRun, TextsReachTheAdapterInOrderAndANulNeverDoes) {
    std::mutex m;
    QList<QByteArray> seen;
    int calls = 0;
    const CoreTransfer::Adapter fake = [&](const char* const* t) {
        // The adapter may run on another thread, so `seen` and `calls` are only touched under the
        // mutex while it could be active.
        std::lock_guard hold(m);
        ++calls;
        // Reads exactly three texts, so each run with this adapter has to pass three.
        seen = {t[0], t[1], t[2]};
        return coreReply(R"({"ok":true,"bytes":12})");
    };
    const Result done = orveltest::resultOf(
        CoreTransfer::run(fake, {QStringLiteral("a b"), QString(), QStringLiteral("gr\u00FC\u00DF")}));
    EXPECT_TRUE(done.ok);
    EXPECT_EQ(done.bytes, 12);
    {
        // Locked in its own scope: holding the mutex during the next run() would block the adapter
        // if it were called by mistake.
        std::lock_guard hold(m);
        // A null QString arrives as an empty text, keeping the later arguments in their places,
        // and "ü" and "ß" arrive as UTF-8.
        EXPECT_EQ(seen, (QList<QByteArray>{"a b", "", "gr\xC3\xBC\xC3\x9F"}));
    }

    // "a\0.tmp" would reach the core as "a": refused, and the core is never called.
    const qint64 before = CoreTransfer::coreCallCount();
    const QString cut = QStringLiteral("a") + QChar(u'\0') + QStringLiteral(".tmp");
    // The NUL is in the second text, so the check has to cover all the arguments and not just the
    // first.
    const Result refused = orveltest::resultOf(CoreTransfer::run(fake, {QStringLiteral("x"), cut, QString()}));
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.error && refused.error->contains(QStringLiteral("NUL")));
    // Compared with the count taken just before, because the counter is not reset between tests.
    EXPECT_EQ(CoreTransfer::coreCallCount(), before);
    std::lock_guard hold(m);
    // Still the one call from the first run, seen this time from the adapter's side.
    EXPECT_EQ(calls, 1);
}

}  // namespace core_transfer_bridge_test
