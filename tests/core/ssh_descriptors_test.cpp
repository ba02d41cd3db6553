// Every SSH connection gives its socket back: after open and close cycles of each family, and
// after dials that fail at each stage, the process holds no more sockets, and the core runs no
// more threads, than before.
#include "SshCycleSupport.h"

#include <gtest/gtest.h>

namespace ssh_descriptors_test {

using namespace sshtest;

namespace {

constexpr int kCycles = 20;

class SshDescriptors : public ::testing::Test {
protected:
    void SetUp() override {
        sshd_ = orveltest::requirePeer("sshd");
        resetSshSettings();
    }
    orveltest::Peer sshd_;
};

TEST_F(SshDescriptors, OpenAndCloseCyclesLeaveNoSocket) {
    const SshdArgs args(sshd_);
    for (const auto& cycle : sshOpenCloseCycles()) {
        SCOPED_TRACE(cycle.name);
        const int before = socketCount();
        const size_t threads = qx::liveThreadNames().size();
        for (int i = 0; i < kCycles; ++i) {
            const std::string failure = cycle.run(args);
            ASSERT_EQ(failure, "") << "cycle " << i;
        }
        EXPECT_LE(socketsSettleAt(before), before);
        EXPECT_LE(coreThreadsSettleAt(threads), threads);
    }
}

TEST_F(SshDescriptors, FailedDialsLeaveNoSocket) {
    HangUpServer hangUp;
    ASSERT_GT(hangUp.port(), 0);
    for (const auto& dial : sshFailedDials(sshd_, hangUp.port())) {
        SCOPED_TRACE(dial.name);
        const int before = socketCount();
        const size_t threads = qx::liveThreadNames().size();
        for (int i = 0; i < kCycles; ++i) ASSERT_EQ(failOnce(dial), "") << "dial " << i;
        EXPECT_LE(socketsSettleAt(before), before);
        EXPECT_LE(coreThreadsSettleAt(threads), threads);
    }
}

}  // namespace

}  // namespace ssh_descriptors_test
