// The window's state keeps one browser model per connection tab, with the real factory.

#include "../transfers/transfer_support.h"

#include "files/browser/FileBrowserModel.h"
#include "files/transfers/TransferCenter.h"
#include "library/records/Connection.h"
#include "shell/TabModels.h"
#include "shell/UIState.h"

#include <gtest/gtest.h>

namespace browser_tab_test {

namespace {

TEST(BrowserTab, OneModelPerTabAndClosingCancelsItsJobs) {
    UIState state{TabModels::registered()};
    QObject owner;
    // The connection gets a parent below, so owner deletes it at the end of the test.
    auto* connection = new Connection(QUuid::createUuid(), QStringLiteral("Files on box"), QString(),
                                      ConnectionKind::sftp, false, QString(), nullptr, nullptr);
    connection->setParent(&owner);
    // A kind that opens without a credential; the browser model does not look at it.
    connection->setKindRaw(QStringLiteral("sqlite"));
    ASSERT_TRUE(state.openTab(*connection));

    auto* model = dynamic_cast<FileBrowserModel*>(state.fileBrowserModel(*connection));
    ASSERT_NE(model, nullptr);
    // The second request returns the same object, so transfers and selection survive repeated
    // lookups while the tab is open.
    EXPECT_EQ(state.fileBrowserModel(*connection), model);
    EXPECT_EQ(model->transfers()->contextLabel(), "Files on box");

    // A running job whose work waits for its interrupt.
    auto interrupt = std::make_shared<TransferInterrupt>();
    // Shared, because the callbacks below hold the flag and the promise on their own and may run
    // or be released later than the lines that made them.
    auto fired = std::make_shared<std::atomic<bool>>(false);
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    TransferJob::Setup setup;
    setup.name = "big.bin";
    setup.destinationUrl = QUrl::fromLocalFile("/tmp/big.bin");
    // The work installs its interrupt handler and then returns a future that nobody completes yet.
    // The job therefore stays running until the end of the test.
    model->transfers()->queue(
        new TransferJob(setup),
        [interrupt, fired, promise] {
            interrupt->install([fired] { *fired = true; });
            promise->start();
            return promise->future();
        },
        interrupt);
    // The handler exists only once the work has run, so the tab must not be closed before that.
    ASSERT_TRUE(
        transfertest::settle([&] { return model->transfers()->jobs().at(0)->state() == TransferJob::State::running; }));
    model->setRemoteStack({{"box", "/"}});
    model->setRemoteSelection(QStringLiteral("/a"));

    // The flag is read right after this call without turning the event loop, so closing has to
    // fire the interrupt synchronously.
    state.closeTab(connection->id());
    EXPECT_TRUE(*fired);
    EXPECT_FALSE(state.fileBrowserModels().contains(connection->id()));

    ASSERT_TRUE(state.openTab(*connection));
    // Judged by its empty state, since a new object could get the address of a deleted one.
    auto* fresh = dynamic_cast<FileBrowserModel*>(state.fileBrowserModel(*connection));
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(fresh->remoteStack().isEmpty());
    EXPECT_FALSE(fresh->remoteSelection().has_value());
    EXPECT_TRUE(fresh->transfers()->jobs().isEmpty());
    // Ends the interrupted work's future, then lets queued events run out before the locals go
    // away.
    promise->addResult(std::nullopt);
    promise->finish();
    transfertest::drain();
}

}  // namespace

}  // namespace browser_tab_test
