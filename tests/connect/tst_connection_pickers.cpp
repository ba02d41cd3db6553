// The connection editor's pickers and footer driven offscreen: the credential picker's search,
// highlight and picks, the host and port row, the repository folder, the jump-host list, the
// creation sheets (the real jump-host editor and a small credential editor) and the footer's
// buttons per kind, including a kind this build cannot test and a test still running.

#include "EditorTestSupport.h"
#include "common/prefs/OrvelPreferences.h"
#include "connect/engines/ConnectionTestRunner.h"
#include "connect/credentials/CredentialEditorModel.h"
#include "connect/credentials/CredentialSections.h"
#include "connect/ui/ConnectionKindFieldsTesting.h"
#include "connect/ui/ConnectionPickers.h"
#include "connect/ui/EditorSheetFactories.h"
#include "database/session/SQLConnectorEngine.h"
#include "connect/engines/LocalFolderConnectorEngine.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionKind.h"
#include "library/records/Credential.h"
#include "library/OrvelStore.h"
#include "library/records/SSHTunnel.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "security/ui/CredentialPicker.h"
#include "ssh/ui/TunnelEditorSheet.h"
#include "support/Peers.h"
#include "support/ShownTexts.h"
#include "widgets/ui/FormRows.h"
#include "widgets/ui/RevealableSecureField.h"
#include "widgets/ui/UiStyle.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstring>
#include "support/QtestEntry.h"

namespace tst_connection_pickers {

using namespace editortest;

namespace {

// Stands in for the credential editor that is not written yet: its Save stores a new
// credential and hands its id over.
class SmallCredentialEditor : public QDialog {
public:
    // Takes the callback by value and moves it in, so the dialog can call it long after the
    // factory that built it has returned. A click on Save stores the credential, reports its id
    // and then accepts the dialog, in that order.
    SmallCredentialEditor(ModelContext* context, EditorSheetFactories::SavedAction onSaved, QWidget* parent)
        : QDialog(parent), context_(context), onSaved_(std::move(onSaved)) {
        setObjectName(QStringLiteral("smallCredentialEditor"));
        auto* column = new QVBoxLayout(this);
        label = new QLineEdit(this);
        save = new QPushButton(QStringLiteral("Save"), this);
        column->addWidget(label);
        column->addWidget(save);
        connect(save, &QPushButton::clicked, this, [this] {
            auto* c =
                new Credential(label->text(), CredentialType::usernamePassword, QStringLiteral("ops"), QString(), -1);
            context_->insert(c);
            // save() gives a value that tests true when it fails. A failed save therefore leaves
            // the dialog open and never reports an id that was not stored.
            if (context_->save()) return;
            // The host gets the id before accept() ends the dialog, so the selection is already in
            // place when the host sees the editor finish.
            onSaved_(c->id());
            accept();
        });
    }
    // Public so a test can type into and click the real widgets. Both are children of the dialog
    // and die with it, so reach them only while the dialog exists.
    QLineEdit* label = nullptr;
    QPushButton* save = nullptr;

private:
    ModelContext* context_;
    EditorSheetFactories::SavedAction onSaved_;
};

// Keeps the rows' order, so comparing the result checks how the picker sorts as well as what it
// lists.
QStringList titles(const QList<CredentialPicker::Row>& rows) {
    QStringList out;
    for (const auto& r : rows) out.append(r.title);
    return out;
}

}  // namespace

// Each test function, and each data row of one, gets its own store through init() and cleanup(),
// while the temporary folder and the registered engines last for the whole run. The sheet is
// declared after the container and is therefore destroyed before it, which matters because the
// sheet works on the container's context.
class ConnectionPickersTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ModelContainer> container_;
    // Borrowed from container_: it dangles once cleanup() has reset the container and is set again
    // by the next init().
    ModelContext* context_ = nullptr;
    std::unique_ptr<ConnectionEditorSheet> sheet_;
    QTemporaryDir dir_;

    ConnectionEditorSheet* open(ConnectionKind kind, Connection* editing = nullptr,
                                std::optional<QString> chosen = std::nullopt, QList<FileChoice>* asked = nullptr) {
        sheet_ = std::make_unique<ConnectionEditorSheet>(context_, editing, kind, ConnectionForm::HandOver{});
        ConnectionKindFieldsTesting::setFileChooser([chosen, asked](QWidget*, const FileChoice& choice) {
            if (asked) asked->append(choice);
            return chosen;
        });
        sheet_->show();
        // This only warns, because QVERIFY returns without a value and so cannot be used in a
        // function that returns a pointer.
        if (!QTest::qWaitForWindowExposed(sheet_.get(), waitMs)) qWarning("sheet not exposed");
        return sheet_.get();
    }

    // Stores and saves one credential and returns it, so a test can use its id. Call it before
    // picker(), which reads the stored credentials once, while it builds the sections.
    Credential* credential(const QString& label, CredentialType type, const QString& identity) {
        auto* c = new Credential(label, type, identity, QString(), -1);
        context_->insert(c);
        if (context_->save()) qWarning("credential not saved");
        return c;
    }

    // The picker over four credentials of three types, in the sections the editor gives it.
    std::unique_ptr<CredentialPicker> picker(ConnectionKind kind, std::optional<QUuid> selection,
                                             std::function<void()> onNew = {}) {
        // A throwaway form on the same context supplies the credentials, so the picker lists what
        // the test stored beforehand, as the sheet would. The last argument tells the picker
        // whether anyone handles a request for a new credential; it is worked out before onNew is
        // moved away below.
        auto made = std::make_unique<CredentialPicker>(
            selection, ConnectionPickers::pickerSections(kind, ConnectionForm(context_, nullptr, kind).credentials()),
            allowsAskWhenConnecting(kind), askWhenConnectingID(), bool(onNew));
        // There is no receiver object, so the connection lasts as long as the picker. Whatever
        // onNew captures by reference must live that long too.
        if (onNew) QObject::connect(made.get(), &CredentialPicker::newCredentialRequested, std::move(onNew));
        return made;
    }

private Q_SLOTS:
    // Runs once, before any test opens a store or a sheet. The test keyring comes first so that it
    // is in place before anything else here runs.
    void initTestCase() {
        orveltest::useTestKeyring();
        QVERIFY(dir_.isValid());
        SQLConnectorEngine::registerEngines();
        LocalFolderConnectorEngine::registerEngine();
    }

    // Clears both editor factories as well as making a new store. Tests register lambdas that
    // capture their own locals by reference, and some leave them registered, so without this a
    // later test could call into a finished stack frame and would also see the "New…" buttons it
    // expects hidden.
    void init() {
        container_ = storetest::open();
        context_ = container_->mainContext();
        QVERIFY(!OrvelStore::ensureDefaultWorkspace(context_));
        EditorSheetFactories::setCredentialEditor({});
        EditorSheetFactories::setTunnelEditor({});
    }

    // The order matters: the sheet goes first because it uses the container's context, the
    // container last. The chooser is dropped in between, as it may still hold a pointer to a list
    // that belonged to the finished test.
    void cleanup() {
        sheet_.reset();
        ConnectionKindFieldsTesting::setFileChooser({});
        container_.reset();
    }

    // What the search shows: the special rows, then the groups in the sections' order.
    void pickerSearch_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("headers");
        using K = ConnectionKind;
        // Within a section, titles sort without regard to case: "login box" comes before "Prod
        // db", although "P" precedes "l" by character code and "Prod db" is stored first.
        QTest::newRow("all, mysql") << int(K::mysql) << ""
                                    << QStringList{"None",    "Ask When Connecting", "login box",
                                                   "Prod db", "deploy key",          "GitHub token"}
                                    << QStringList{"Username & Password", "SSH Private Key", "API Token"};
        QTest::newRow("blanks are no query")
            << int(K::mysql) << " \t "
            << QStringList{"None", "Ask When Connecting", "login box", "Prod db", "deploy key", "GitHub token"}
            << QStringList{"Username & Password", "SSH Private Key", "API Token"};
        // The same credentials as for mysql, but the kind puts the key section in front, so
        // "deploy key" moves ahead of both logins while the special rows stay on top.
        QTest::newRow("ssh puts keys first")
            << int(K::ssh) << ""
            << QStringList{"None", "Ask When Connecting", "deploy key", "login box", "Prod db", "GitHub token"}
            << QStringList{"SSH Private Key", "Username & Password", "API Token"};
        // The query is trimmed and compared without case. "Ask When Connecting" stays although its
        // title does not contain "login", so that row is matched on more than its title; "None"
        // drops out.
        QTest::newRow("login") << int(K::mysql) << "  LOGIN " << QStringList{"Ask When Connecting", "login box"}
                               << QStringList{"Username & Password"};
        QTest::newRow("no ask for sql server")
            << int(K::sqlServer) << "login" << QStringList{"login box"} << QStringList{"Username & Password"};
        // Only "None" contains "no": "Connecting" has "nn" and "ne" but never "no". With no
        // credential left, the section headers go as well.
        QTest::newRow("no") << int(K::mysql) << "no" << QStringList{"None"} << QStringList{};
        QTest::newRow("type name") << int(K::mysql) << "token" << QStringList{"GitHub token"}
                                   << QStringList{"API Token"};
        // "admin" is the identity of "Prod db" and does not occur in its label, so this row shows
        // that identities are searched.
        QTest::newRow("identity") << int(K::mysql) << "ADMIN" << QStringList{"Prod db"}
                                  << QStringList{"Username & Password"};
        QTest::newRow("nothing") << int(K::mysql) << "zzz" << QStringList{} << QStringList{};
    }
    void pickerSearch() {
        QFETCH(int, kind);
        QFETCH(QString, query);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, headers);
        // Stored in an order that differs from every expected list, so a picker that merely kept
        // the stored order would fail.
        credential(QStringLiteral("Prod db"), CredentialType::usernamePassword, QStringLiteral("admin"));
        credential(QStringLiteral("deploy key"), CredentialType::sshKey, QStringLiteral("deploy"));
        credential(QStringLiteral("GitHub token"), CredentialType::apiToken, QString());
        credential(QStringLiteral("login box"), CredentialType::usernamePassword, QStringLiteral("ops"));
        auto p = picker(ConnectionKind(kind), std::nullopt);
        p->show();
        QTest::mouseClick(p.get(), Qt::LeftButton);
        QVERIFY(p->isOpen());
        QTest::keyClicks(p->searchField(), query);
        QCOMPARE(titles(p->visibleRows()), rows);
        QStringList shownHeaders;
        // The group of special rows has no title, so only the credential sections add a header
        // here.
        for (const auto& g : p->groups())
            if (g.title) shownHeaders.append(*g.title);
        QCOMPARE(shownHeaders, headers);
        // The label exists only while nothing matches, so its mere presence is compared. The text
        // below can name "zzz" outright because that is the one query in the table without
        // results.
        auto* noMatch = p->popover()->findChild<QLabel*>(QStringLiteral("noMatch"));
        QCOMPARE(noMatch != nullptr, rows.isEmpty());
        if (noMatch) QCOMPARE(noMatch->text(), QStringLiteral("No credentials match “zzz”."));
        // The first row is highlighted; with nothing listed, Return and the arrows do nothing.
        QCOMPARE(p->highlighted().has_value(), !rows.isEmpty());
        // When a single row is listed, Down has nowhere to go and Return still picks that row, so
        // the popover closes. With no rows, both keys must leave the popover open and the
        // selection empty.
        QTest::keyClick(p->searchField(), Qt::Key_Down);
        QTest::keyClick(p->searchField(), Qt::Key_Return);
        if (rows.isEmpty()) {
            QVERIFY(p->isOpen());
            QCOMPARE(p->selection(), std::nullopt);
        } else {
            QVERIFY(!p->isOpen());
        }
    }

    // The closed control's title and Return right after opening, per selection.
    void pickerReturnKeepsTheChoice_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("askListed");
        QTest::newRow("none") << int(ConnectionKind::postgres) << ""
                              << "None" << true;
        QTest::newRow("ask") << int(ConnectionKind::postgres) << "ask"
                             << "Ask When Connecting" << true;
        // The kind does not offer asking, yet a connection may already hold that choice. The
        // closed control still names it, though the list has no such row.
        QTest::newRow("ask where not offered") << int(ConnectionKind::sqlServer) << "ask"
                                               << "Ask When Connecting" << false;
        QTest::newRow("credential") << int(ConnectionKind::postgres) << "prod"
                                    << "Prod db" << true;
        QTest::newRow("missing") << int(ConnectionKind::postgres) << "missing"
                                 << "Missing credential" << true;
    }
    void pickerReturnKeepsTheChoice() {
        QFETCH(int, kind);
        QFETCH(QString, selection);
        QFETCH(QString, title);
        QFETCH(bool, askListed);
        Credential* prod =
            credential(QStringLiteral("Prod db"), CredentialType::usernamePassword, QStringLiteral("admin"));
        std::optional<QUuid> chosen;
        // Turns the table's words into ids. An empty word leaves chosen at nullopt, which is
        // "None"; "missing" becomes a fresh random id that no stored credential has.
        if (selection == QLatin1String("ask")) chosen = askWhenConnectingID();
        if (selection == QLatin1String("prod")) chosen = prod->id();
        if (selection == QLatin1String("missing")) chosen = QUuid::createUuid();
        auto p = picker(ConnectionKind(kind), chosen);
        QSignalSpy picked(p.get(), &CredentialPicker::selectionChanged);
        p->show();
        QCOMPARE(p->buttonTitle(), title);
        QCOMPARE(p->accessibleName(), QStringLiteral("Credential"));
        QCOMPARE(titles(p->visibleRows()).contains(QStringLiteral("Ask When Connecting")), askListed);
        QTest::mouseClick(p.get(), Qt::LeftButton);
        QVERIFY(p->isOpen());
        // Return without moving first must report the current selection exactly once and leave it
        // unchanged, even when no listed row stands for it. Otherwise opening the picker and
        // pressing Return would quietly replace a missing credential or an unlisted "Ask When
        // Connecting".
        QTest::keyClick(p->searchField(), Qt::Key_Return);
        QVERIFY(!p->isOpen());
        QCOMPARE(picked.size(), 1);
        QCOMPARE(p->selection(), chosen);
        QCOMPARE(p->buttonTitle(), title);
        // A highlight that matches no row: Down starts at the first, Up at the last.
        if (selection == QLatin1String("missing") || !askListed) {
            QTest::mouseClick(p.get(), Qt::LeftButton);
            // For "missing" the rows are None, Ask When Connecting and Prod db. Up goes from no
            // matching row to Prod db, and the Down after it stays there, because the highlight
            // does not wrap around.
            QTest::keyClick(p->searchField(), Qt::Key_Up);
            QCOMPARE(p->highlighted(), p->visibleRows().last().option);
            QTest::keyClick(p->searchField(), Qt::Key_Down);
            QCOMPARE(p->highlighted(), p->visibleRows().last().option);
            // Closing and opening again puts the highlight back on the selection that matches no
            // row, so Down can be tried from the same start. It lands on the first row, and Up
            // then stays there.
            p->togglePopover();
            p->togglePopover();
            QTest::keyClick(p->searchField(), Qt::Key_Down);
            QCOMPARE(p->highlighted(), p->visibleRows().first().option);
            QTest::keyClick(p->searchField(), Qt::Key_Up);
            QCOMPARE(p->highlighted(), p->visibleRows().first().option);
        }
    }

    // Typing keeps a highlight that stays listed and moves one that is hidden to the first row;
    // every opening starts afresh.
    void pickerHighlightFollowsTheQuery() {
        credential(QStringLiteral("Prod db"), CredentialType::usernamePassword, QStringLiteral("admin"));
        credential(QStringLiteral("login box"), CredentialType::usernamePassword, QStringLiteral("ops"));
        auto p = picker(ConnectionKind::postgres, std::nullopt);
        p->show();
        QTest::mouseClick(p.get(), Qt::LeftButton);
        // The rows are None, Ask When Connecting, login box and Prod db. The highlight starts on
        // None, so two steps down reach "login box", the first credential.
        QTest::keyClick(p->searchField(), Qt::Key_Down);
        QTest::keyClick(p->searchField(), Qt::Key_Down);
        QCOMPARE(p->highlighted()->kind, CredentialPicker::Option::Case::credential);
        const auto loginBox = *p->highlighted();
        // "o" occurs in "login box", so the highlight stays on it although other rows match too.
        // The next key makes the query "od", which only "Prod db" contains; the highlighted row is
        // hidden and the highlight moves to the first one left.
        QTest::keyClicks(p->searchField(), QStringLiteral("o"));
        QCOMPARE(p->highlighted(), loginBox);
        QTest::keyClicks(p->searchField(), QStringLiteral("d"));
        QCOMPARE(titles(p->visibleRows()), QStringList{QStringLiteral("Prod db")});
        QCOMPARE(p->highlighted(), p->visibleRows().first().option);
        p->togglePopover();
        p->togglePopover();
        QCOMPARE(p->query(), QString());
        // Nothing was picked, so the selection is still empty and the reopened picker highlights
        // the default Option, not the row highlighted before closing.
        QCOMPARE(p->highlighted(), CredentialPicker::Option{});
    }

    // "New Credential…" closes the popover first and then asks the host.
    void pickerNewCredentialClosesFirst() {
        // Starts as true so that the final check passes only if the handler ran and found the
        // popover closed. The picker is declared before it is built because the handler captures
        // it by reference.
        bool wasOpen = true;
        int called = 0;
        std::unique_ptr<CredentialPicker> p;
        p = picker(ConnectionKind::postgres, std::nullopt, [&] {
            ++called;
            wasOpen = p->isOpen();
        });
        p->show();
        QTest::mouseClick(p.get(), Qt::LeftButton);
        auto* entry = p->popover()->findChild<QPushButton*>(QStringLiteral("newCredentialEntry"));
        QVERIFY(entry);
        QTest::mouseClick(entry, Qt::LeftButton);
        QVERIFY(!p->isOpen());
        // The request must not arrive during the click itself. It comes through the event loop,
        // which the next line runs, so the popover is already closed when the host is asked.
        QCOMPARE(called, 0);
        QTRY_COMPARE(called, 1);
        QVERIFY(!wasOpen);
    }

    // The footer per kind and editing state, as the person sees it.
    void footerButtons_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("editing");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("third");
        QTest::addColumn<bool>("testable");
        using K = ConnectionKind;
        QTest::newRow("new postgres") << int(K::postgres) << false << "Add"
                                      << "Add & Connect" << true;
        // An empty third text means there is no open button at all: editing a stored connection
        // offers only Save.
        QTest::newRow("edited postgres") << int(K::postgres) << true << "Save"
                                         << "" << true;
        QTest::newRow("new local folder") << int(K::localFolder) << false << "Add"
                                          << "Add & Reveal in File Manager" << true;
        // DuckDB is not among the drivers that the provider installed at the program's entry
        // names, so its test button is disabled and the reason is shown instead.
        QTest::newRow("duckdb without driver") << int(K::duckdb) << false << "Add"
                                               << "Add & Connect" << false;
    }
    void footerButtons() {
        QFETCH(int, kind);
        QFETCH(bool, editing);
        QFETCH(QString, confirm);
        QFETCH(QString, third);
        QFETCH(bool, testable);
        Connection* edited = nullptr;
        if (editing) {
            // The connection has to be stored before the sheet opens on it, as it would be when
            // someone edits an existing one.
            edited = new Connection(QUuid::createUuid(), QStringLiteral("Stored"), QString(), ConnectionKind(kind),
                                    false, QString(), nullptr, nullptr);
            context_->insert(edited);
            QVERIFY(!context_->save());
        }
        ConnectionEditorSheet* sheet = open(ConnectionKind(kind), edited);
        ConnectionEditorFooter* footer = sheet->footer();
        using orveltest::shownText;
        QCOMPARE(shownText(footer->testButton()->text()), QStringLiteral("Test Connection"));
        QCOMPARE(shownText(footer->cancelButton()->text()), QStringLiteral("Cancel"));
        QCOMPARE(shownText(footer->confirmButton()->text()), confirm);
        QVERIFY(footer->confirmButton()->isDefault());
        // A missing button counts as an empty text, so one comparison covers both its label and
        // its absence.
        QCOMPARE(footer->openButton() ? shownText(footer->openButton()->text()) : QString(), third);
        // Qt reads a single & in a button's text as a mnemonic marker and does not draw it, so
        // "Add & Connect" would lose its ampersand unless it is doubled.
        const QStringList lost = orveltest::lostAmpersands(footer);
        QVERIFY2(lost.isEmpty(), qPrintable(lost.join(QStringLiteral(", "))));
        // In a dialog, a button with autoDefault takes over Return once it has the focus. Keeping
        // it off here leaves Return with Add.
        if (footer->openButton()) QVERIFY(!footer->openButton()->isDefault() && !footer->openButton()->autoDefault());
        QCOMPARE(footer->testButton()->isEnabled(), testable);
        QCOMPARE(footer->availabilityLabel()->isVisible(), !testable);
        QVERIFY(!footer->progress()->isVisible());
        if (!testable) {
            QCOMPARE(footer->availabilityLabel()->text(), *availability(ConnectionKind(kind)).reason);
            QCOMPARE(ConnectionKindFields::noteColor(footer->availabilityLabel()),
                     UiStyle::tertiary(footer->availabilityLabel()->palette()));
            // A click on the disabled button starts nothing.
            QTest::mouseClick(footer->testButton(), Qt::LeftButton);
            QVERIFY(!sheet->form()->isTesting());
        }
        // Save and Add follow the name; Escape is Cancel.
        sheet->form()->setName(QStringLiteral(" \t"));
        // A name made only of blanks counts as no name, so a space and a tab disable both buttons
        // that would store the connection.
        QVERIFY(!footer->confirmButton()->isEnabled());
        if (footer->openButton()) QVERIFY(!footer->openButton()->isEnabled());
        QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_VERIFY(!sheet->isVisible());
    }

    // While a test runs against a server that never answers: the button is disabled and the
    // progress stands where the note would be; the test ends by its own time-out.
    void footerWhileTesting() {
        // Listens on a free port that the system picks, accepts connections and never writes a
        // byte, so the client connects and then waits for a reply. The accepted sockets belong to
        // the server and stay open until the test ends.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QList<QTcpSocket*> held;
        connect(&silent, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* s = silent.nextPendingConnection()) held.append(s);
        });
        // Must be in force before the test starts and until the alert has been answered; it ends
        // with this scope, so later tests get the usual time-out back.
        const ShortTestTimeout shortTimeout(2);
        ConnectionEditorSheet* sheet = open(ConnectionKind::postgres);
        typeInto(field(sheet, "host"), QStringLiteral("127.0.0.1"));
        typeInto(field(sheet, "port"), QString::number(silent.serverPort()));
        QTest::mouseClick(sheet->footer()->testButton(), Qt::LeftButton);
        // Checked straight after the click with no wait, so the form must enter the testing state,
        // and the footer must follow, within the click itself.
        QVERIFY(sheet->form()->isTesting());
        QVERIFY(!sheet->footer()->testButton()->isEnabled());
        QVERIFY(sheet->footer()->progress()->isVisible());
        QVERIFY(!sheet->footer()->availabilityLabel()->isVisible());
        // Proves that the test really reached the server. Without it, a connection refused at once
        // would give the same "Connection Failed" title and hide that no time-out took place.
        QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), waitMs);
        const auto shown = answerAlert(sheet);
        QVERIFY(shown);
        QCOMPARE(shown->title, QStringLiteral("Connection Failed"));
        QVERIFY(sheet->footer()->testButton()->isEnabled());
        QVERIFY(!sheet->footer()->progress()->isVisible());
    }

    // A result text that looks like markup is shown as it is.
    void alertShowsTextAsItIs() {
        ConnectionEditorSheet* sheet = open(ConnectionKind::localFolder);
        // Nothing is created at this path, so the test fails and the path becomes part of the
        // message. Were the text read as rich text, the tags would vanish and "&amp;" would turn
        // into "&".
        const QString path = dir_.filePath(QStringLiteral("<b>gone</b> &amp; <img src=x>"));
        sheet->form()->setPath(path);
        QTest::mouseClick(sheet->footer()->testButton(), Qt::LeftButton);
        const auto shown = answerAlert(sheet);
        QVERIFY(shown);
        QCOMPARE(shown->title, QStringLiteral("Connection Failed"));
        QCOMPARE(shown->text, QStringLiteral("Nothing exists at ") + path + QLatin1Char('.'));
        QCOMPARE(shown->buttons, QStringList{QStringLiteral("OK")});
    }

    // The host and port row, and the repository folder chosen with and without a name typed.
    void hostPortAndRepositoryRows() {
        ConnectionEditorSheet* sheet = open(ConnectionKind::mysql);
        QLineEdit* port = field(sheet, "port");
        QVERIFY(port);
        QCOMPARE(port->accessibleName(), QStringLiteral("Port"));
        QCOMPARE(port->width(), 62);
        QCOMPARE(port->placeholderText(), QStringLiteral("3306"));
        QVERIFY(!field(sheet, "host")->placeholderText().isEmpty());
        typeInto(field(sheet, "host"), QStringLiteral("db.internal"));
        QCOMPARE(sheet->form()->host(), QStringLiteral("db.internal"));

        // The "%20" has to survive as typed: a path passed through URL decoding would come back
        // with a space there. The folder need not exist, since the chooser simply returns this
        // path.
        const QString folder = dir_.filePath(QStringLiteral("My Repo %20"));
        QList<FileChoice> asked;
        // Opening a new sheet destroys the mysql one, so port and the other fields taken from it
        // are gone from here on.
        sheet = open(ConnectionKind::gitRepository, nullptr, folder, &asked);
        auto* choose = sheet->findChild<QPushButton*>(QStringLiteral("repositoryChoose"));
        QVERIFY(choose);
        QCOMPARE(field(sheet, "path")->placeholderText(), QStringLiteral("~/Code/MyProject"));
        QTest::mouseClick(choose, Qt::LeftButton);
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked.first().folders);
        QCOMPARE(asked.first().message, QStringLiteral("Choose a local Git repository folder."));
        QCOMPARE(sheet->form()->path(), folder);
        // No name had been typed, so choosing the folder fills it in from the last part of the
        // path. The next sheet shows that a name already there is kept.
        QCOMPARE(sheet->form()->name(), QStringLiteral("My Repo %20"));

        sheet = open(ConnectionKind::svnWorkingCopy, nullptr, folder, &asked);
        sheet->form()->setName(QStringLiteral("Mine"));
        QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("repositoryChoose")), Qt::LeftButton);
        // The list of requests is shared by the sheets, so the newest one is read from its end.
        QCOMPARE(asked.last().message, QStringLiteral("Choose a Subversion working copy (a folder you checked out)."));
        QCOMPARE(sheet->form()->path(), folder);
        QCOMPARE(sheet->form()->name(), QStringLiteral("Mine"));
        // A cancelled panel changes nothing.
        sheet = open(ConnectionKind::gitRepository, nullptr, std::nullopt, &asked);
        QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("repositoryChoose")), Qt::LeftButton);
        QCOMPARE(sheet->form()->path(), QString());
        QCOMPARE(sheet->form()->name(), QString());
    }

    // "New Credential…": hidden without a registered editor; with one, its save selects the new
    // credential in the picker.
    void newCredentialSelectsWhatWasSaved() {
        ConnectionEditorSheet* sheet = open(ConnectionKind::postgres);
        // The button exists even without an editor and is merely hidden. isVisibleTo looks at
        // visibility relative to the given ancestor, so the check does not depend on that ancestor
        // being on screen.
        QVERIFY(!sheet->findChild<QPushButton*>(QStringLiteral("newCredentialButton"))->isVisibleTo(sheet));
        auto* unregistered = sheet->findChild<CredentialPicker*>(QStringLiteral("credentialPicker"));
        QTest::mouseClick(unregistered, Qt::LeftButton);
        QVERIFY(unregistered->isOpen());
        QVERIFY(!unregistered->popover()
                     ->findChild<QPushButton*>(QStringLiteral("newCredentialEntry"))
                     ->isVisibleTo(unregistered->popover()));
        unregistered->togglePopover();

        // Becomes null when the dialog is destroyed, so the waits below can test it safely before
        // asking whether it is visible. The factory captures it by reference and is unregistered
        // by the next init().
        QPointer<SmallCredentialEditor> editor;
        EditorSheetFactories::setCredentialEditor(
            [&](ModelContext* context, QWidget* parent, EditorSheetFactories::SavedAction onSaved) -> QDialog* {
                editor = new SmallCredentialEditor(context, std::move(onSaved), parent);
                return editor;
            });
        sheet = open(ConnectionKind::postgres);
        auto* link = sheet->findChild<QPushButton*>(QStringLiteral("newCredentialButton"));
        QVERIFY(link->isVisibleTo(sheet));
        QCOMPARE(link->text(), QStringLiteral("New Credential…"));
        QTest::mouseClick(link, Qt::LeftButton);
        // The editor opens through the event loop and not within the click, hence the wait.
        QTRY_VERIFY(editor && editor->isVisible());
        QCOMPARE(editor->windowModality(), Qt::WindowModal);
        QVERIFY(sheet->form()->isCreatingCredential());
        QTest::keyClicks(editor->label, QStringLiteral("Fresh login"));
        QTest::mouseClick(editor->save, Qt::LeftButton);
        // The form counts as creating a credential from the moment the editor opens until it has
        // finished, so the end of that state is the point at which the selection can be read.
        QTRY_VERIFY(!sheet->form()->isCreatingCredential());
        auto* picker = sheet->findChild<CredentialPicker*>(QStringLiteral("credentialPicker"));
        QCOMPARE(picker->buttonTitle(), QStringLiteral("Fresh login"));
        QVERIFY(sheet->form()->credentialID());
        // The store was empty before, so the last credential in the form's list can only be the
        // new one. This shows that the list was read again and the selected id is really in it.
        QCOMPARE(sheet->form()->credentials().last()->id(), *sheet->form()->credentialID());

        // The picker's own entry opens it too; cancelling changes nothing.
        const auto before = sheet->form()->credentialID();
        // Here the entry inside the popover is used instead of the link beside the picker.
        // Rejecting the editor never calls its saved action, so the form must keep "Fresh login"
        // selected.
        QTest::mouseClick(picker, Qt::LeftButton);
        QTest::mouseClick(picker->popover()->findChild<QPushButton*>(QStringLiteral("newCredentialEntry")),
                          Qt::LeftButton);
        QTRY_VERIFY(editor && editor->isVisible());
        editor->reject();
        QTRY_VERIFY(!sheet->form()->isCreatingCredential());
        QCOMPARE(sheet->form()->credentialID(), before);
    }

    // A new credential starts as the kind of login the connection takes: an access key and
    // secret for DynamoDB and S3, a username and password for a database.
    void aNewCredentialStartsAsTheKindTheConnectionTakes() {
        QPointer<CredentialEditorModel> made;
        EditorSheetFactories::setCredentialEditor(
            [&](ModelContext* context, QWidget* parent, EditorSheetFactories::SavedAction) -> QDialog* {
                auto* dialog = new QDialog(parent);
                // A real model inside an empty dialog is enough, because only its starting type
                // matters. The factory is given no type, so it is read from the model. The dialog
                // owns the model, and nothing is ever saved, so the saved action is left unused.
                made = new CredentialEditorModel(
                    context, nullptr, nullptr, [](Credential*) {}, dialog);
                return dialog;
            });
        const std::pair<ConnectionKind, CredentialType> cases[] = {
            {ConnectionKind::dynamodb, CredentialType::accessKeySecret},
            {ConnectionKind::s3, CredentialType::accessKeySecret},
            {ConnectionKind::postgres, CredentialType::usernamePassword},
        };
        for (const auto& [kind, type] : cases) {
            ConnectionEditorSheet* sheet = open(kind);
            auto* link = sheet->findChild<QPushButton*>(QStringLiteral("newCredentialButton"));
            QVERIFY(link && link->isVisibleTo(sheet));
            QTest::mouseClick(link, Qt::LeftButton);
            QTRY_VERIFY(made);
            QCOMPARE(int(made->type()), int(type));
            // The model's parent is the dialog, so it can be ended from here; rejecting it brings
            // the form out of its creating state.
            if (auto* dialog = qobject_cast<QDialog*>(made->parent())) dialog->reject();
            QTRY_VERIFY(!sheet->form()->isCreatingCredential());
            // The old dialog may still exist at this point. Clearing the pointer keeps the next
            // round's wait from being met by the previous model and its type.
            made = nullptr;
        }
        // The factory refers to a local of this test, so it is taken out before that local goes
        // away.
        EditorSheetFactories::setCredentialEditor({});
    }

    // "New Tunnel…" opens the real jump-host editor; its save selects the new tunnel. Nameless
    // tunnels are listed by their address.
    void newTunnelSelectsWhatWasSaved() {
        auto* nameless = new SSHTunnel(QString(), QStringLiteral("bastion.test"), 2222, QStringLiteral("ops"),
                                       SSHTunnelAuth::password, 0);
        context_->insert(nameless);
        auto* plain = new SSHTunnel(QString(), QStringLiteral("gate.test"), 22, QStringLiteral("ops"),
                                    SSHTunnelAuth::password, 0);
        context_->insert(plain);
        QVERIFY(!context_->save());
        ConnectionEditorSheet* sheet = open(ConnectionKind::postgres);
        auto* list = sheet->findChild<QComboBox*>(QStringLiteral("tunnelPicker"));
        QVERIFY(list);
        // Two stored tunnels and the entry for a direct connection, which comes first. Choosing
        // index 0 must therefore clear the tunnel id and not select a tunnel.
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->itemText(0), QStringLiteral("None (connect directly)"));
        QCOMPARE(list->itemText(1), QStringLiteral("ops@bastion.test:2222"));
        QCOMPARE(list->itemText(2), QStringLiteral("ops@gate.test"));
        QVERIFY(!sheet->findChild<QPushButton*>(QStringLiteral("newTunnelButton"))->isVisibleTo(sheet));
        list->setCurrentIndex(2);
        QCOMPARE(sheet->form()->tunnelID(), std::optional<QUuid>(plain->id()));
        list->setCurrentIndex(0);
        QCOMPARE(sheet->form()->tunnelID(), std::nullopt);

        QPointer<TunnelEditorSheet> editor;
        EditorSheetFactories::setTunnelEditor(
            [&](ModelContext* context, QWidget* parent, EditorSheetFactories::SavedAction onSaved) -> QDialog* {
                editor = new TunnelEditorSheet(context, nullptr, parent);
                // The saved action is copied into the lambda, since the factory's parameter is
                // gone by the time the editor saves. The signal carries the tunnel itself, while
                // the sheet expects only its id.
                QObject::connect(editor, &TunnelEditorSheet::saved, [onSaved](SSHTunnel* t) { onSaved(t->id()); });
                return editor;
            });
        sheet = open(ConnectionKind::postgres);
        list = sheet->findChild<QComboBox*>(QStringLiteral("tunnelPicker"));
        auto* link = sheet->findChild<QPushButton*>(QStringLiteral("newTunnelButton"));
        QVERIFY(link->isVisibleTo(sheet));
        QCOMPARE(link->text(), QStringLiteral("New Tunnel…"));
        QTest::mouseClick(link, Qt::LeftButton);
        QTRY_VERIFY(editor && editor->isVisible());
        editor->nameField()->setText(QStringLiteral("Office gate"));
        editor->hostField()->setText(QStringLiteral("gate.office.test"));
        editor->portField()->setText(QStringLiteral("2200"));
        editor->usernameField()->setText(QStringLiteral("deploy"));
        editor->passwordField()->setText(QStringLiteral("pw"));
        QTest::mouseClick(editor->confirmButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->form()->isCreatingTunnel(), waitMs);
        QVERIFY(sheet->form()->tunnelID());
        // The list of the open sheet grew in place from three entries to four, so the same combo
        // box pointer is still valid, and the new tunnel appears under its name because it has
        // one.
        QCOMPARE(list->count(), 4);
        QCOMPARE(list->currentText(), QStringLiteral("Office gate"));
        // The entry's data holds the tunnel's id, which ties the visible choice to what the form
        // will store, whatever the text says.
        QCOMPARE(list->currentData().toUuid(), *sheet->form()->tunnelID());
    }
};

// The home folder is isolated before anything else, and it is cleaned up only after every test has
// run. The driver list is installed ahead of the tests because the sheets ask it whether a kind
// can be tested.
ORVEL_QTEST_ENTRY(connect_editor_pickers) {
    orveltest::isolateHome();
    // A build whose core lacks the DuckDB driver, asked before anything else asks.
    SQLDriverNames::installProcessProvider([] { return ::strdup("postgres,mysql,sqlite"); });
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first. A
    // platform already set by the caller is kept, for example to watch the tests on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ConnectionPickersTest t;
    // The result is held back until the home folder has been cleaned up, so that a failing run
    // still cleans up and still reports its failures.
    const int rc = QTest::qExec(&t, argc, argv);
    orveltest::cleanupHome();
    return rc;
}

}  // namespace tst_connection_pickers

#include "tst_connection_pickers.moc"
