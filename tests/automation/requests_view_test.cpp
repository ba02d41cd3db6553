// The automation requests page driven offscreen over a library in a temp folder, a request
// queue in memory, its own trust queue and a grant table with the clock injected: the sections
// and their order, the approve controls of each kind, the rows' texts, answering, trusting,
// ending grants, clearing the history, and agents' texts shown as written and wrapped.

#include "../library/store_support.h"
#include "automation/control/ControlCaller.h"
#include "automation/approvals/GrantTable.h"
#include "automation/approvals/RequestSubjects.h"
#include "automation/approvals/TrustRequestCenter.h"
#include "automation/ui/AutomationRequestsView.h"
#include "automation/ui/AutomationRequestsViewTesting.h"
#include "automation/ui/RequestRows.h"
#include "common/prefs/DefaultsSuite.h"
#include "library/records/Connection.h"
#include "widgets/ui/LibraryHeader.h"
#include "widgets/ui/UiStyle.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace requests_view_test {

namespace {

using Center = AutomationRequestCenter;
using Kind = Center::Kind;
using Status = Center::Status;

// A fixed local time, so that the date texts can be compared literally. The injected clock starts
// 600 seconds after it.
const QDateTime kFiled = QDateTime(QDate(2026, 12, 15), QTime(15, 45), Qt::LocalTime);
// 64 hex digits, that is 32 bytes, the length of a SHA-256 digest.
const QString kHex = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");

// Center, trust queue, grant table and view all read the time from `now`, so changing that one
// member moves them together. Tests put requests into the center, open the page with show() and
// read its rows back by section and type.
class RequestsViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        suite = std::make_unique<DefaultsSuite>(dir.filePath(QStringLiteral("grants.json")));
        grants = std::make_shared<GrantTable>(*suite, [this] { return now; });
        // The table is registered outside the fixture, so TearDown has to unregister it or the
        // next test would meet this one's grants.
        TemporaryGrants::registerTable(grants);
        container = storetest::open();
        context = container->mainContext();
        // No store file is given, so the queue lives in memory.
        center = std::make_unique<Center>(std::nullopt, [this] { return now; });
        trust.setClock([this] { return now; });
        AutomationRequestsViewTesting::setClock([this] { return now; });
    }
    void TearDown() override {
        // The view uses the context, center, trust queue and clock, so it goes before any of them
        // is taken away.
        view.reset();
        AutomationRequestsViewTesting::setClock({});
        TemporaryGrants::registerTable(nullptr);
        // RowTexts changes the default locale. Undoing it here also covers a test that stopped at
        // a failed assertion.
        QLocale::setDefault(QLocale::system());
    }

    // Each call builds a new view and destroys the one before, so row pointers taken from an
    // earlier view must not be used after it.
    AutomationRequestsView& show() {
        view = std::make_unique<AutomationRequestsView>(context, *center, trust);
        view->resize(760, 560);
        view->show();
        return *view;
    }
    // A request as the center stores it, for what the rows show.
    Center::Request request(Kind kind, const QString& subject, Status status = Status::pending) {
        // Built by hand without looking the subject up, so the name need not exist in the library.
        // That is enough for texts and buttons; a test that approves a deletion needs a resolved
        // subject.
        Center::Request r;
        r.id = QUuid::createUuid();
        r.kind = kind;
        r.subject = subject;
        r.requester = QStringLiteral("build-bot");
        r.sourceRaw = QStringLiteral("mcp");
        r.consequences = QStringLiteral("What approving does.");
        r.at = kFiled;
        r.status = status;
        // Answered one minute after filing. RowTexts clears this time to see what the row shows
        // without it.
        if (status != Status::pending) r.resolvedAt = kFiled.addSecs(60);
        return r;
    }
    // Appends to what is queued, since setRequests replaces the whole list.
    void put(const QList<Center::Request>& list) { center->setRequests(center->requests() + list); }
    Connection* connection(const QString& name) {
        auto* c = new Connection(QUuid::createUuid(), name, QString(), ConnectionKind::ssh, false, QString(), nullptr,
                                 nullptr);
        context->insert(c);
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns one.
        EXPECT_FALSE(context->save());
        return c;
    }
    // Without previousPin the server's key is new; with one, the row says that the key differs
    // from the one trusted before.
    TrustRequestCenter::Request trustRequest(Connection* c, std::optional<QString> previousPin = std::nullopt,
                                             const QString& fingerprint = kHex) {
        TrustChallenge challenge;
        challenge.host = challenge.subject = QStringLiteral("db.example:22");
        challenge.issuer = QStringLiteral("ssh-ed25519");
        challenge.fingerprintSHA256 = fingerprint;
        challenge.previousPin = previousPin;
        return trust.file(c->id(), c->name(), QString(), challenge, QStringLiteral("bot"), AgentSource::network);
    }
    // Gives the rows of one type in the section's order and skips the others, as "Waiting" mixes
    // trust requests with plain ones. A missing section gives an empty list, so callers check the
    // size before indexing. The pointers belong to the view and are fetched again after anything
    // that rebuilds it.
    template <typename Row>
    QList<Row*> rowsOf(const QString& section) const {
        QList<Row*> out;
        RequestSection* s = view->section(section);
        if (!s) return out;
        for (QWidget* w : s->rows())
            if (auto* row = qobject_cast<Row*>(w)) out << row;
        return out;
    }
    QStringList sectionTitles() const {
        QStringList out;
        for (RequestSection* s : view->sections()) out << s->title();
        return out;
    }
    // A null menu gives an empty list, so a kind with no further choices compares equal to {}.
    static QStringList menuTexts(QMenu* menu) {
        QStringList out;
        if (menu)
            for (QAction* a : menu->actions()) out << a->text();
        return out;
    }
    // Finds a button by its visible text and returns null when there is none.
    static QPushButton* button(QMessageBox* box, const QString& text) {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == text) return qobject_cast<QPushButton*>(b);
        return nullptr;
    }

    // The order matters: members are destroyed in reverse, so the view goes before the queues it
    // refers to, and the grant table before the suite it was built on.
    QTemporaryDir dir;
    QDateTime now = kFiled.addSecs(600);
    std::unique_ptr<DefaultsSuite> suite;
    std::shared_ptr<GrantTable> grants;
    std::unique_ptr<ModelContainer> container;
    // Borrowed from the container, which has to outlive it.
    ModelContext* context = nullptr;
    std::unique_ptr<Center> center;
    TrustRequestCenter trust;
    std::unique_ptr<AutomationRequestsView> view;
};

}  // namespace

// The page is opened once and must follow the center by itself: requests are added and cleared
// while it is showing, with no call to refresh().
TEST_F(RequestsViewTest, EmptyThenOnlyHistoryWhichClearsOnConfirmation) {
    show();
    EXPECT_EQ(view->currentContent(), view->emptyState());
    EXPECT_EQ(view->emptyState()->findChild<QLabel*>(QStringLiteral("emptyTitle"))->text(),
              QStringLiteral("No Requests"));
    EXPECT_EQ(view->header()->titleLabel()->text(), QStringLiteral("Automation Requests"));
    EXPECT_EQ(view->header()->subtitleLabel()->text(), QStringLiteral("Nothing waiting on you"));
    EXPECT_FALSE(view->clearHistoryButton()->isVisible());

    // Approved and declined both count as answered, which makes the 2 in the subtitle.
    put({request(Kind::deleteNote, QStringLiteral("n"), Status::approved),
         request(Kind::grantWrite, QStringLiteral("w"), Status::declined)});
    EXPECT_EQ(view->currentContent(), static_cast<QWidget*>(view->list()));
    EXPECT_EQ(sectionTitles(), QStringList{QStringLiteral("History")});
    EXPECT_EQ(view->header()->subtitleLabel()->text(), QStringLiteral("Nothing waiting on you \u00B7 2 answered"));
    EXPECT_TRUE(view->clearHistoryButton()->isVisible());

    // Cancelled: nothing changes.
    QTest::mouseClick(view->clearHistoryButton(), Qt::LeftButton);
    // The click returns while the box is still open, so the question does not block and the test
    // can press its buttons.
    ASSERT_TRUE(view->confirmation());
    EXPECT_EQ(view->confirmation()->text(), QStringLiteral("Clear the request history?"));
    EXPECT_EQ(view->confirmation()->informativeText(),
              QStringLiteral("Removes every answered request from this list. Pending requests stay, and the Automation "
                             "Log keeps its own record of each decision."));
    button(view->confirmation(), QStringLiteral("Cancel"))->click();
    // The pointer need not be null as soon as the click returns, so the event loop runs until the
    // box has gone. The next click needs a fresh one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->confirmation(); }));
    EXPECT_EQ(center->resolved().size(), 2);

    // Confirmed: the history goes, the waiting request stays.
    put({request(Kind::deleteNote, QStringLiteral("kept"))});
    QTest::mouseClick(view->clearHistoryButton(), Qt::LeftButton);
    ASSERT_TRUE(view->confirmation());
    QPushButton* clear = button(view->confirmation(), QStringLiteral("Clear History"));
    ASSERT_TRUE(clear);
    EXPECT_EQ(view->confirmation()->buttonRole(clear), QMessageBox::DestructiveRole);
    clear->click();
    // Checked without waiting, so the history has to be cleared within the click itself.
    EXPECT_TRUE(center->resolved().isEmpty());
    EXPECT_EQ(center->pendingCount(), 1);
    // A section without rows disappears, and the clear button goes with the history.
    EXPECT_EQ(sectionTitles(), QStringList{QStringLiteral("Waiting")});
    EXPECT_FALSE(view->clearHistoryButton()->isVisible());
    EXPECT_EQ(view->header()->subtitleLabel()->text(), QStringLiteral("1 waiting for an answer"));
}

// Fills both queues and the grant table before the page opens, so the order of sections and rows
// is decided by the view.
TEST_F(RequestsViewTest, WaitingListsTrustRequestsFirstAndDividesTheRest) {
    Connection* db = connection(QStringLiteral("db"));
    trustRequest(db);
    put({request(Kind::deleteNote, QStringLiteral("first")), request(Kind::deleteNote, QStringLiteral("second"))});
    put({request(Kind::deleteNote, QStringLiteral("old"), Status::cancelled)});
    // The one-day grant is given before the one-hour grant on purpose: in the order of granting
    // the day would come first, but the hour ends earlier and must be on top.
    grants->grant(TemporaryGrants::Scope::write(db->id()), GrantSpan::oneDay, QStringLiteral("Change \u201Cdb\u201D"));
    grants->grant(TemporaryGrants::Scope::exec(db->id()), GrantSpan::oneHour,
                  QStringLiteral("Run commands on \u201Cdb\u201D"));
    show();
    EXPECT_EQ(sectionTitles(),
              (QStringList{QStringLiteral("Waiting"), QStringLiteral("Allowed for Now"), QStringLiteral("History")}));
    RequestSection* waiting = view->section(QStringLiteral("Waiting"));
    // One trust request and two plain ones. The subtitle adds up both queues, hence "3 waiting",
    // and the withdrawn request is its "1 answered".
    ASSERT_EQ(waiting->rows().size(), 3);
    EXPECT_TRUE(qobject_cast<TrustRequestRow*>(waiting->rows().at(0)));
    // Dividers stand between rows, so the top row has none.
    EXPECT_EQ(waiting->dividerAbove(0), nullptr);
    EXPECT_NE(waiting->dividerAbove(1), nullptr);
    EXPECT_NE(waiting->dividerAbove(2), nullptr);
    const auto pending = rowsOf<PendingRequestRow>(QStringLiteral("Waiting"));
    ASSERT_EQ(pending.size(), 2);
    EXPECT_EQ(pending.at(0)->request().subject, QStringLiteral("first")) << "filing order";
    EXPECT_EQ(view->header()->subtitleLabel()->text(), QStringLiteral("3 waiting for an answer \u00B7 1 answered"));
    // Earliest end first.
    const auto allowed = rowsOf<GrantRow>(QStringLiteral("Allowed for Now"));
    ASSERT_EQ(allowed.size(), 2);
    EXPECT_EQ(allowed.at(0)->labelText()->text(), QStringLiteral("Run commands on \u201Cdb\u201D"));
    // The status is cancelled, but the badge reads "Withdrawn".
    EXPECT_EQ(rowsOf<ResolvedRequestRow>(QStringLiteral("History")).first()->statusBadge()->text(),
              QStringLiteral("Withdrawn"));

    // A picture is saved when the variable names a folder. Otherwise the && stops before waiting
    // for the window, and no check depends on this step.
    if (!qEnvironmentVariableIsEmpty("ORVEL_SCREENSHOT_DIR") && QTest::qWaitForWindowExposed(view.get()))
        view->grab().save(qEnvironmentVariable("ORVEL_SCREENSHOT_DIR") + QStringLiteral("/automation-requests.png"));
}

TEST_F(RequestsViewTest, EachKindGetsItsApproveControls) {
    // `first` is the text of the main button and `more` the entries of the menu beside it, in
    // order. An empty `more` means the kind has a single answer. A secret is the one kind here
    // whose main button allows a single use.
    const struct {
        Kind kind;
        const char* first;
        QStringList more;
    } cases[] = {
        {Kind::grantSecret, "Allow Once", {"Allow for 1 Hour", "Mark Readable"}},
        {Kind::grantWrite, "Allow for 1 Hour", {"Allow for 24 Hours", "Allow for 1 Week", "Allow Until Orvel Quits"}},
        {Kind::grantExec,
         "Allow for 1 Hour",
         {"Allow for 24 Hours", "Allow for 1 Week", "Allow Until Orvel Quits", "Allow Always"}},
        {Kind::grantPath,
         "Allow for 1 Hour",
         {"Allow for 24 Hours", "Allow for 1 Week", "Allow Until Orvel Quits", "Allow Always"}},
        {Kind::grantLibrary, "Allow for 1 Hour", {"Allow for 24 Hours", "Allow for 1 Week", "Allow Until Orvel Quits"}},
        {Kind::deleteConnection, "Delete", {}},
        {Kind::deleteWorkspace, "Delete", {}},
        // A stored login sent to a new server, or routed through a jump host: one answer.
        {Kind::linkCredential, "Link", {}},
        {Kind::linkTunnel, "Link", {}},
    };
    // setRequests drops the previous case's request and show() builds a new page, so there is
    // exactly one row to look at.
    for (const auto& c : cases) {
        center->setRequests({request(c.kind, QStringLiteral("db"))});
        show();
        const auto rows = rowsOf<PendingRequestRow>(QStringLiteral("Waiting"));
        ASSERT_EQ(rows.size(), 1);
        PendingRequestRow* row = rows.first();
        // Names the kind in the failures that follow, as the cases share the same lines.
        SCOPED_TRACE(Center::rawValue(c.kind).toStdString());
        EXPECT_EQ(row->declineButton()->text(), QStringLiteral("Decline"));
        EXPECT_EQ(row->approveButton()->text(), QLatin1String(c.first));
        EXPECT_EQ(menuTexts(row->moreMenu()), c.more);
        // Kinds with one answer may have no such button at all, so it is tested before use.
        if (row->moreButton()) {
            EXPECT_EQ(row->moreButton()->toolTip(), QStringLiteral("Approve for longer"));
        }
        // A deletion's button is red, a grant's orange.
        const QColor tint = RequestTexts::isDeletion(c.kind) ? UiStyle::red() : UiStyle::orange();
        // QColor::name() gives the form #rrggbb, so the style sheet has to spell the colour that
        // way for this to match.
        EXPECT_TRUE(row->approveButton()->styleSheet().contains(QStringLiteral("background-color: ") + tint.name()))
            << row->approveButton()->styleSheet().toStdString();
        if (RequestTexts::isDeletion(c.kind)) {
            EXPECT_EQ(row->approveButton()->toolTip(),
                      UiStyle::plainToolTip(QStringLiteral("Approve: ") + row->request().title()));
        }
    }
}

// Approves one deletion and declines another through the row buttons, then checks the history, the
// library and the stored outcome.
TEST_F(RequestsViewTest, AnsweringMovesARequestToHistory) {
    connection(QStringLiteral("db"));
    connection(QStringLiteral("box"));
    const ControlCaller caller = ControlCaller::localClient(QStringLiteral("cli[1]"));
    // These requests are filed the real way, with the subject resolved against the library,
    // because approving one carries the deletion out. Both connections must therefore exist first.
    for (const char* name : {"db", "box"}) {
        const auto resolved = RequestSubjects::resolve(Kind::deleteConnection, QLatin1String(name), QString(), context);
        // std::get below throws on any other alternative, so the test stops here if the name was
        // not found.
        ASSERT_TRUE(std::holds_alternative<RequestSubjects::Subject>(resolved));
        center->add(center->makeRequest(Kind::deleteConnection, QLatin1String(name), QString(), QString(), caller,
                                        std::get<RequestSubjects::Subject>(resolved)));
    }
    show();
    auto rows = rowsOf<PendingRequestRow>(QStringLiteral("Waiting"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.first()->approveButton()->toolTip(),
              UiStyle::plainToolTip(QStringLiteral("Approve: Delete connection \u201Cdb\u201D")));
    // Filing order puts "db" first, so this click approves its deletion.
    QTest::mouseClick(rows.first()->approveButton(), Qt::LeftButton);
    // The rows are fetched again because the first answer changed the section; "box" is now at the
    // top.
    QTest::mouseClick(rowsOf<PendingRequestRow>(QStringLiteral("Waiting")).first()->declineButton(), Qt::LeftButton);
    EXPECT_FALSE(view->section(QStringLiteral("Waiting")));
    const auto history = rowsOf<ResolvedRequestRow>(QStringLiteral("History"));
    ASSERT_EQ(history.size(), 2);
    // The injected clock stands still, so both answers fall at the same moment. The badges are
    // checked without regard to order.
    QStringList badges;
    for (const ResolvedRequestRow* r : history) badges << r->statusBadge()->text();
    EXPECT_TRUE(badges.contains(QStringLiteral("Approved")));
    EXPECT_TRUE(badges.contains(QStringLiteral("Declined")));
    // Two connections less the approved "db" leaves "box", whose deletion was declined.
    EXPECT_EQ(context->fetch<Connection>().size(), 1) << "the deletion was carried out";
    for (const auto& r : center->resolved())
        if (r.status == Status::approved) {
            EXPECT_EQ(r.outcome, QStringLiteral("approved in Orvel: connection removed"));
        }
}

TEST_F(RequestsViewTest, RowTexts) {
    // Set before the page is built, so that dates come out as "Dec 15, 2026 at 3:45 PM" on a
    // machine with any locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    auto billing = request(Kind::grantWrite, QStringLiteral("db"));
    billing.workspace = QStringLiteral("Billing");
    auto cli = request(Kind::grantWrite, QStringLiteral("c"));
    // This source is worded "local socket" in the row, while "mcp" is shown as it is.
    cli.sourceRaw = QStringLiteral("cli");
    auto reasoned = request(Kind::grantWrite, QStringLiteral("r"));
    // Markup in an agent's text has to reach the screen as typed characters.
    reasoned.reason = QStringLiteral("nightly <a href=\"x\">click</a>");
    auto unresolved = request(Kind::deleteNote, QStringLiteral("u"), Status::declined);
    // Declined but without an answer time, so the row falls back to the filing time. Moving that
    // back a day, to December 14, makes the fallback visible in the text and settles the sorting.
    unresolved.resolvedAt.reset();
    unresolved.at = kFiled.addDays(-1);
    auto failed = request(Kind::deleteNote, QStringLiteral("f"), Status::failed);
    failed.outcome = QStringLiteral("approved in Orvel, but failed: could not save: disk full");
    put({billing, cli, reasoned, unresolved, failed});
    show();

    const auto pending = rowsOf<PendingRequestRow>(QStringLiteral("Waiting"));
    ASSERT_EQ(pending.size(), 3);
    EXPECT_EQ(pending.at(0)->metaLabel()->text(),
              QStringLiteral("build-bot via mcp \u00B7 Dec 15, 2026 at 3:45 PM \u00B7 workspace \u201CBilling\u201D"));
    EXPECT_EQ(pending.at(0)->reasonText(), nullptr) << "no reason, no line";
    EXPECT_TRUE(pending.at(1)->metaLabel()->text().startsWith(QStringLiteral("build-bot via local socket \u00B7 ")));
    ASSERT_TRUE(pending.at(2)->reasonText());
    EXPECT_EQ(pending.at(2)->reasonText()->text(),
              QStringLiteral("Reason given: \u201Cnightly <a href=\"x\">click</a>\u201D"));
    EXPECT_TRUE(pending.at(2)->reasonText()->font().italic());
    EXPECT_EQ(pending.at(2)->consequencesText()->text(), QStringLiteral("What approving does."));

    const auto history = rowsOf<ResolvedRequestRow>(QStringLiteral("History"));
    // The failed request was answered on December 15 at 15:46, and the other has just its filing
    // time, December 14 at 15:45, so the failed one leads.
    ASSERT_EQ(history.size(), 2);
    // Newest first: the failed one was answered after the other was filed.
    EXPECT_EQ(history.at(0)->statusBadge()->text(), QStringLiteral("Failed"));
    EXPECT_TRUE(history.at(0)->statusBadge()->styleSheet().contains(UiStyle::red().name()));
    ASSERT_TRUE(history.at(0)->outcomeText());
    EXPECT_EQ(history.at(0)->outcomeText()->color(), UiStyle::red());
    EXPECT_TRUE(history.at(1)->metaLabel()->text().contains(QStringLiteral("Dec 14, 2026 at 3:45")))
        << "its filing time";
    // No outcome text means no widget, as with the missing reason above.
    EXPECT_EQ(history.at(1)->outcomeText(), nullptr);
    // Sweeps all labels in the page. QLabel's default format guesses and would render text that
    // looks like HTML, so a label added without Qt::PlainText fails here once it has text.
    for (QLabel* label : view->findChildren<QLabel*>())
        if (!label->text().isEmpty()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
}

// Three connections cover the wordings of the key line: a changed key, a new key and a fingerprint
// that cannot be read. Then one request is trusted and one declined.
TEST_F(RequestsViewTest, TrustRowsShowTheKeyAndTrustAlwaysPins) {
    Connection* changed = connection(QStringLiteral("changed"));
    Connection* fresh = connection(QStringLiteral("fresh"));
    Connection* odd = connection(QStringLiteral("odd"));
    // 64 ones are a well-formed pin that differs from kHex, which brings up the "DIFFERENT key"
    // wording.
    trustRequest(changed, QString(64, QLatin1Char('1')));
    trustRequest(fresh);
    // Not hexadecimal, so the row shows nothing after "Fingerprint: ", not even the "SHA256:"
    // prefix.
    trustRequest(odd, std::nullopt, QStringLiteral("not hex"));
    show();
    const auto rows = rowsOf<TrustRequestRow>(QStringLiteral("Waiting"));
    ASSERT_EQ(rows.size(), 3);
    // Builds the form OpenSSH prints: the 64 hex digits become 32 bytes, these become 44 base64
    // characters, and dropping the one "=" of padding leaves the 43 checked below.
    const QString fingerprint =
        QStringLiteral("Fingerprint: SHA256:") +
        QString::fromLatin1(QByteArray::fromHex(kHex.toLatin1()).toBase64()).remove(QLatin1Char('='));
    EXPECT_EQ(fingerprint.size(), QStringLiteral("Fingerprint: SHA256:").size() + 43);
    EXPECT_EQ(rows.at(0)->keyLabel()->text(),
              QStringLiteral("The server presented a DIFFERENT key from the one trusted before. ") + fingerprint);
    EXPECT_EQ(rows.at(1)->keyLabel()->text(), QStringLiteral("The server's key is not trusted yet. ") + fingerprint);
    EXPECT_EQ(rows.at(2)->keyLabel()->text(), QStringLiteral("The server's key is not trusted yet. Fingerprint: "));
    // Selectable text lets a person copy the fingerprint and compare it elsewhere.
    EXPECT_TRUE(rows.at(0)->keyLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(rows.at(1)->titleText()->text(), QStringLiteral("Trust the host key for \u201Cfresh\u201D"));
    EXPECT_EQ(view->header()->subtitleLabel()->text(), QStringLiteral("3 waiting for an answer"));

    QTest::mouseClick(rows.at(1)->trustButton(), Qt::LeftButton);
    // The pin is stored as the hex digits that were filed, not in the base64 form on screen.
    EXPECT_EQ(fresh->fields().pinnedCertSHA256, std::optional(kHex));
    EXPECT_EQ(rowsOf<TrustRequestRow>(QStringLiteral("Waiting")).size(), 2);
    EXPECT_EQ(view->header()->subtitleLabel()->text(), QStringLiteral("2 waiting for an answer"));
    // "fresh" has gone, so the first row is "changed". Declining it leaves "odd" as the one still
    // waiting.
    QTest::mouseClick(rowsOf<TrustRequestRow>(QStringLiteral("Waiting")).first()->declineButton(), Qt::LeftButton);
    EXPECT_EQ(view->header()->subtitleLabel()->text(), QStringLiteral("1 waiting for an answer"));
    // The earlier pin was given in the challenge alone and never set on the connection, so this
    // field starts empty and a refusal must leave it so.
    EXPECT_FALSE(changed->fields().pinnedCertSHA256);
}

// Covers three ways a grant can end: with its next use, when the app quits and at a set time.
TEST_F(RequestsViewTest, GrantsEndNowOrWhenTheirTimeIsUp) {
    const QUuid id = QUuid::createUuid();
    grants->grant(TemporaryGrants::Scope::secret(id), GrantSpan::once, QStringLiteral("Read the secret \u201CS\u201D"));
    grants->grant(TemporaryGrants::Scope::path(QStringLiteral("/srv")), GrantSpan::untilQuit,
                  QStringLiteral("Use /srv"));
    grants->grant(TemporaryGrants::Scope::write(id), GrantSpan::oneHour, QStringLiteral("Change \u201Cdb\u201D"));
    show();
    auto rows = rowsOf<GrantRow>(QStringLiteral("Allowed for Now"));
    ASSERT_EQ(rows.size(), 3);
    // The texts are collected and searched, so this test does not depend on how grants without an
    // end time are sorted.
    QStringList ends;
    for (const GrantRow* r : rows) ends << r->endLabel()->text();
    EXPECT_TRUE(ends.contains(QStringLiteral("Once, for the next use")));
    EXPECT_TRUE(ends.contains(QStringLiteral("Until Orvel quits")));
    // The row shows the shared text with its first letter in upper case, so the expected text is
    // built the same way and from the same `now`.
    const QString hour = TemporaryGrants::untilText(now.addSecs(3600), now);
    EXPECT_TRUE(ends.contains(hour.left(1).toUpper() + hour.mid(1)));

    // End Now: the row goes at once and so does the grant.
    GrantRow* path = nullptr;
    // Found by its label, again without relying on the order.
    for (GrantRow* r : rows)
        if (r->labelText()->text() == QLatin1String("Use /srv")) path = r;
    ASSERT_TRUE(path);
    QTest::mouseClick(path->endButton(), Qt::LeftButton);
    EXPECT_EQ(rowsOf<GrantRow>(QStringLiteral("Allowed for Now")).size(), 2);
    // Asks the table itself, since a row could vanish while the permission stayed.
    EXPECT_FALSE(grants->lookup(TemporaryGrants::Scope::path(QStringLiteral("/srv")), now));

    // The hour passes: the next tick drops the row, with nothing else changing.
    EXPECT_EQ(view->tickTimer()->interval(), 30 * 1000);
    EXPECT_TRUE(view->tickTimer()->isActive());
    // One second past the hour's 3600. Moving the clock redraws nothing by itself, so the expired
    // row stays until the timer fires.
    now = now.addSecs(3601);
    EXPECT_EQ(rowsOf<GrantRow>(QStringLiteral("Allowed for Now")).size(), 2) << "not before the tick";
    // Shortens the running timer to 5 milliseconds, so the test sees a real tick without waiting
    // half a minute.
    view->tickTimer()->setInterval(5);
    // The hour has expired and "/srv" was ended by hand, which leaves the grant for one use.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowsOf<GrantRow>(QStringLiteral("Allowed for Now")).size() == 1; }));
}

TEST_F(RequestsViewTest, LongAndMarkedUpTextsWrapInsideTheWindow) {
    // 10000 letters without a space: wrapping at word ends alone would leave one enormous line, so
    // the text must also break inside a word.
    auto huge = request(Kind::deleteNote, QString(10000, QLatin1Char('x')));
    huge.consequences = QStringLiteral("Deletes the note \u201C") + huge.subject + QStringLiteral("\u201D.");
    huge.reason = QStringLiteral("line one\nline two\n<b>three</b>");
    huge.requester = QStringLiteral("<i>bot</i>");
    put({huge});
    show();
    // Lets the pending layout events run before any width is measured.
    QTest::qWait(0);
    const auto rows = rowsOf<PendingRequestRow>(QStringLiteral("Waiting"));
    ASSERT_EQ(rows.size(), 1);
    PendingRequestRow* row = rows.first();
    // The list's content must be no wider than its viewport, or part of the text would lie out of
    // sight to the right.
    EXPECT_LE(view->list()->widget()->width(), view->list()->viewport()->width());
    EXPECT_LE(row->width(), view->width());
    // 760 is the width show() sets. A larger minimum would mean that the long text pushes the
    // window wider.
    EXPECT_LT(view->minimumSizeHint().width(), 760);
    EXPECT_GT(row->titleText()->lines().size(), 10) << "the title wraps inside its row";
    // The agent's own line breaks are kept, so the first line ends at "one" and the closing
    // quotation mark comes after the last line.
    EXPECT_EQ(row->reasonText()->lines().first(), QStringLiteral("Reason given: \u201Cline one"));
    EXPECT_TRUE(row->reasonText()->text().contains(QStringLiteral("<b>three</b>")));
    EXPECT_TRUE(row->metaLabel()->text().startsWith(QStringLiteral("<i>bot</i> via mcp")));
}

// The tick rebuilds the list every 30 seconds; a person who scrolled down stays where they were.
TEST_F(RequestsViewTest, ARefreshKeepsTheScrollPosition) {
    QList<Center::Request> answered;
    // Forty rows make the list much taller than the window's 560 pixels, so there is something to
    // scroll.
    for (int i = 0; i < 40; ++i) answered << request(Kind::deleteNote, QStringLiteral("n%1").arg(i), Status::approved);
    put(answered);
    show();
    QScrollBar* bar = view->list()->verticalScrollBar();
    // The scroll range grows once the layout has run. setValue cuts a value down to the maximum,
    // so setting 250 too early would store less.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 300; }));
    bar->setValue(250);
    // Called directly, as the tick would do it. The position must hold at once, with no event loop
    // in between.
    view->refresh();
    EXPECT_EQ(bar->value(), 250);
    // Also once the rows replaced have gone and their layout has run.
    QTest::qWait(50);
    EXPECT_EQ(bar->value(), 250);
    // Still forty: the rebuild neither lost rows nor left the replaced ones in the section.
    EXPECT_EQ(rowsOf<ResolvedRequestRow>(QStringLiteral("History")).size(), 40);
}

}  // namespace requests_view_test
