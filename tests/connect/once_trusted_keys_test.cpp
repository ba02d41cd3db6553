#include "security/OnceTrustedKeys.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

namespace once_trusted_keys_test {

namespace {
const QString pinA = QStringLiteral("aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11");
const QString pinB = QStringLiteral("bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22");
}  // namespace

TEST(OnceTrustedKeys, OnePinPerConnectionUntilRemoved) {
    OnceTrustedKeys keys;
    const QUuid first = QUuid::createUuid(), second = QUuid::createUuid();
    EXPECT_EQ(keys.pin(first), std::nullopt);

    keys.setPin(pinA, first);
    keys.setPin(pinB, first);
    EXPECT_EQ(keys.pin(first), pinB) << "the second Trust Once replaces the first";
    EXPECT_EQ(keys.pin(second), std::nullopt);

    keys.setPin(pinA, second);
    keys.removePin(first);
    EXPECT_EQ(keys.pin(first), std::nullopt);
    EXPECT_EQ(keys.pin(second), pinA) << "removing one connection's pin leaves the others";
    keys.removePin(first);  // nothing left to remove: no harm
    EXPECT_EQ(keys.pin(first), std::nullopt);
}

// A pin trusted once through the shared keys on one thread is what every other thread's opener
// reads, until it is removed.
TEST(OnceTrustedKeys, SharedIsOneInstance) {
    const QUuid id = QUuid::createUuid();
    OnceTrustedKeys::shared().setPin(pinA, id);
    std::optional<QString> seen;
    std::thread([&] { seen = OnceTrustedKeys::shared().pin(id); }).join();
    EXPECT_EQ(seen, pinA);
    std::thread([&] { OnceTrustedKeys::shared().removePin(id); }).join();
    EXPECT_EQ(OnceTrustedKeys::shared().pin(id), std::nullopt);
}

// Eight threads set, read and remove pins of shared and own connections at once. Every read
// sees either nothing or one of the pins written for that connection, never a torn value.
TEST(OnceTrustedKeys, EightThreadsAtOnce) {
    OnceTrustedKeys& keys = OnceTrustedKeys::shared();
    const QUuid common = QUuid::createUuid();
    constexpr int threads = 8;
    std::latch start(threads);
    std::vector<int> bad(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const QUuid own = QUuid::createUuid();
            const QString mine = t % 2 ? pinA : pinB;
            start.arrive_and_wait();
            for (int i = 0; i < 2000; ++i) {
                keys.setPin(mine, common);
                keys.setPin(mine, own);
                const auto c = keys.pin(common);
                if (!c || (*c != pinA && *c != pinB)) ++bad[t];
                if (keys.pin(own) != mine) ++bad[t];
                keys.removePin(own);
                if (keys.pin(own).has_value()) ++bad[t];
            }
        });
    }
    for (auto& w : workers) w.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
    keys.removePin(common);
    EXPECT_EQ(keys.pin(common), std::nullopt);
}

}  // namespace once_trusted_keys_test
