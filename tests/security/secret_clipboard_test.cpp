// Copies of secret values on the offscreen clipboard, with a delay scheduler whose clock the test
// steps: the concealed markers, the clearing after 90 s, and the later copies it must spare.
#include "connect/credentials/SecretClipboard.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "security/KeychainStore.h"
#include "security/MemorySecretBackend.h"
#include "support/SteppedDelayScheduler.h"
#include "widgets/widget_support.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>

#include <chrono>

namespace secret_clipboard_test {

using namespace std::chrono_literals;

// The clipboard, the delay scheduler and the keychain backend are all process-wide, so the fixture
// sets them up and takes them back around each test. The stepped scheduler goes in before any copy
// is made; a clearing then comes due when a test advances the clock, not after real seconds.
class SecretClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = orveltest::SteppedDelayScheduler::install();
        clipboard()->clear();
    }
    void TearDown() override {
        DelayScheduler::install(nullptr);
        KeychainStore::setBackend(nullptr);
    }
    static QClipboard* clipboard() { return QGuiApplication::clipboard(); }
    static QString text() { return clipboard()->text(); }
    // The same scheduler that install() put in place, kept so that a test can step it and count
    // its pending jobs.
    std::shared_ptr<orveltest::SteppedDelayScheduler> clock;
};

TEST_F(SecretClipboardTest, ACopyIsMarkedConcealedAndClearedAfterNinetySeconds) {
    copySecretToPasteboard(QStringLiteral("tok"), clipboard());
    const QMimeData* data = clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->text(), QStringLiteral("tok"));
    EXPECT_TRUE(data->hasFormat(QStringLiteral("x-kde-passwordManagerHint")));
    // Clipboard managers that honour this KDE hint leave an entry with the value "secret" out of
    // their history.
    EXPECT_EQ(data->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArrayLiteral("secret"));
    EXPECT_TRUE(data->hasFormat(QStringLiteral("org.nspasteboard.ConcealedType")));
    // For this marker presence alone counts. data() also returns an empty array for a format that
    // is absent, so the hasFormat check above is what proves it is there.
    EXPECT_TRUE(data->data(QStringLiteral("org.nspasteboard.ConcealedType")).isEmpty());

    // Steps to either side of the limit: at 89 s the value must still be there, one second later
    // it must be gone.
    clock->advance(89s);
    EXPECT_EQ(text(), QStringLiteral("tok"));
    clock->advance(1s);
    EXPECT_TRUE(text().isEmpty());
    // The help text takes its number from the same constant as the delay, so a changed delay shows
    // up here too.
    EXPECT_EQ(QString::fromUtf8(SecretClipboard::copyHelp).arg(SecretClipboard::clearDelaySeconds),
              QStringLiteral("Copy value to the clipboard (cleared after 90 seconds)"));
}

// Whatever was copied after the secret stays; each copy's clearing answers only for itself.
TEST_F(SecretClipboardTest, LaterCopiesAreSparedAndEachCopyClearsOnlyItself) {
    copySecretToPasteboard(QStringLiteral("tok"), clipboard());
    clock->advance(30s);
    clipboard()->setText(QStringLiteral("someone else's"));
    // Now 150 s after the copy, well past its 90 s, so the clearing has come due and met a text
    // that isn't its own.
    clock->advance(120s);
    EXPECT_EQ(text(), QStringLiteral("someone else's"));

    copySecretToPasteboard(QStringLiteral("A"), clipboard());
    clock->advance(30s);
    copySecretToPasteboard(QStringLiteral("B"), clipboard());
    clock->advance(60s);  // A's job ran at 90 s and found B
    EXPECT_EQ(text(), QStringLiteral("B"));
    // 60 + 29 = 89 s after B, the last second at which B must survive.
    clock->advance(29s);
    EXPECT_EQ(text(), QStringLiteral("B"));
    clock->advance(1s);  // 120 s after A, 90 s after B
    EXPECT_TRUE(text().isEmpty());

    // The empty text changes nothing and schedules nothing.
    clipboard()->setText(QStringLiteral("kept"));
    // Compared with the count before the call and not with zero, so jobs left over from the copies
    // above don't matter.
    const size_t pending = clock->pendingCount();
    copySecretToPasteboard(QString(), clipboard());
    EXPECT_EQ(text(), QStringLiteral("kept"));
    EXPECT_EQ(clock->pendingCount(), pending);
}

TEST_F(SecretClipboardTest, AWorkspaceSecretIsReadOffTheGuiThreadAndCopied) {
    auto keychain = std::make_shared<MemorySecretBackend>();
    KeychainStore::setBackend(keychain);
    widgettest::Library lib;
    Workspace* workspace = lib.workspace(QStringLiteral("Team"));
    auto* stored = new WorkspaceSecret(QStringLiteral("Token"), QString(), QString(), workspace);
    // This record gets no keychain item, so reading its value has to fail.
    auto* missing = new WorkspaceSecret(QStringLiteral("Unset"), QString(), QString(), workspace);
    lib.context->insert(stored);
    lib.context->insert(missing);
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("s3cret"), stored->id(), SecretSlot::secret, SecretScope::synced));

    clipboard()->setText(QStringLiteral("before"));
    // An optional tells "no answer yet" from the answer false.
    std::optional<bool> answer;
    copyWorkspaceSecretValue(missing, [&](bool copied) { answer = copied; });
    // The answer arrives later, so the wait keeps the event loop running until it does.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 10000));
    EXPECT_FALSE(*answer);
    EXPECT_EQ(text(), QStringLiteral("before"));

    // Without the reset the next wait would end at once on the answer of the first copy.
    answer.reset();
    copyWorkspaceSecretValue(stored, [&](bool copied) { answer = copied; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 10000));
    EXPECT_TRUE(*answer);
    EXPECT_EQ(text(), QStringLiteral("s3cret"));
    // A value read from the keychain is subject to the same 90 s as a text copied directly.
    clock->advance(90s);
    EXPECT_TRUE(text().isEmpty());
}

}  // namespace secret_clipboard_test
