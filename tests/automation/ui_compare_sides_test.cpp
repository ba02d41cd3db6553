// ui.compare.open with a side on a connection to the sshd peer: the side is fetched into the
// scratch folder and reported and recorded under its label, and without a window state the
// fetched copy is removed again.
#include "ui_panel_fixture.h"

#include "automation/approvals/AgentAuditEntry.h"
#include "compare/ScratchFolder.h"
#include "compare/ui/CompareWindow.h"
#include "window/WindowOpening.h"

#include <QApplication>
#include <QDirIterator>

namespace ui_compare_sides_test {

namespace {

using namespace ui_panel_fixture;

std::string str(const QString& s) { return s.toStdString(); }

QStringList scratchEntries() {
    const std::optional<QString> scratch = CompareEngine::scratchFolder();
    return scratch ? QDir(*scratch).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden) : QStringList();
}

class UICompareSidesTest : public UIPanelFixture {
protected:
    void SetUp() override {
        UIPanelFixture::SetUp();
        WindowOpening::registerAtStartUp();
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* frame = qobject_cast<CompareWindowFrame*>(w)) frame->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        WindowOpeners::registerOpeners(nullptr);
        UIPanelFixture::TearDown();
    }
};

TEST_F(UICompareSidesTest, AConnectionSideIsReportedUnderItsLabel) {
    sftpConnection(QStringLiteral("srv"));
    const QString local = dir.filePath(QStringLiteral("h"));
    QFile h(local);
    ASSERT_TRUE(h.open(QIODevice::WriteOnly));
    h.write("other\n");
    h.close();
    const Json request = {
        {"cmd", "ui.compare.open"}, {"left", "/etc/hostname"}, {"leftConnection", "srv"}, {"right", str(local)}};
    Json reply = call(request);
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    EXPECT_EQ(reply.value("left", ""), "srv:/etc/hostname");
    EXPECT_EQ(reply.value("right", ""), str(local));
    EXPECT_EQ(reply.value("mode", ""), "file");
    EXPECT_EQ(reply.value("same", true), false);
    QString target;
    for (const AgentAuditEntry* e : context->fetch<AgentAuditEntry>())
        if (e->command() == QLatin1String("ui.compare.open")) target = e->path();
    EXPECT_EQ(target, "srv:/etc/hostname <> " + local);

    // No window state: nothing opens and the fetched copy goes again.
    const QStringList before = scratchEntries();
    UIAutomationCenter::shared().setUI(nullptr);
    reply = call(request);
    EXPECT_EQ(reply, Json({{"ok", false}, {"error", "the app window is not up yet"}}));
    EXPECT_EQ(scratchEntries(), before);
}

}  // namespace

}  // namespace ui_compare_sides_test
