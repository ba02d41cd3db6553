// fs.diff over two large local trees whose whole patch is far beyond the budget: the patch is
// written one file's section at a time, so the process never holds it whole.

#include "automation/control/ControlCaller.h"
#include "automation/control/ControlRequest.h"
#include "automation/control/ControlService.h"
#include "automation/verbs/files/DiffVerb.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include <sys/resource.h>

namespace diff_verb_memory_test {

TEST(DiffVerbMemory, AFolderPatchIsCountedWithoutBeingHeld) {
    const QString root = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/trees");
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/left")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/right")));
    // 32 new text files of 4 MiB: a patch of about 130 MB, 260 MB as text in memory.
    QByteArray text;
    const QByteArray line = QByteArray(63, 'y') + '\n';
    while (text.size() < 4 * 1024 * 1024) text += line;
    constexpr int files = 32;
    for (int i = 0; i < files; ++i) {
        QFile f(root + QStringLiteral("/right/file-%1.txt").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(text), text.size());
    }
    ControlRequest request;
    request.cmd = QStringLiteral("fs.diff");
    request.left = root + QStringLiteral("/left");
    request.right = root + QStringLiteral("/right");
    request.maxBytes = 1024;
    const QByteArray bytes = DiffVerb::run(nullptr, request, ControlCaller::localClient(QStringLiteral("t")));
    const nlohmann::json reply = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    ASSERT_EQ(reply.value("ok", false), true) << bytes.left(300).toStdString();
    EXPECT_EQ(reply.value("onlyRight", 0), files);
    EXPECT_EQ(reply.value("truncated", false), true);
    EXPECT_GT(reply.value("patchBytes", qint64(0)), qint64(files) * text.size());
    EXPECT_LE(reply.value("patch", std::string()).size(), 1024u);
    struct rusage usage {};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 160 * 1024) << "peak resident set in KiB";
    QDir(root).removeRecursively();
}

}  // namespace diff_verb_memory_test
