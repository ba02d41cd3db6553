// The connection editor sheet driven offscreen as a person meets it: its rows per kind and
// security mode, the notes, the chrome, the choosers, the icon row, typing that keeps its
// place while the form moves around it, and a whole edit that ends with Escape.

#include "../library/store_support.h"
#include "common/HomePaths.h"
#include "connect/credentials/CredentialSections.h"
#include "connect/ui/ConnectionEditorSheet.h"
#include "connect/ui/ConnectionGeneralSection.h"
#include "connect/ui/ConnectionIconRow.h"
#include "connect/ui/ConnectionIconRowTesting.h"
#include "connect/ui/ConnectionKindFields.h"
#include "connect/ui/ConnectionKindFieldsTesting.h"
#include "connect/ui/ConnectionSecurityRows.h"
#include "library/records/ColorText.h"
#include "library/records/Connection.h"
#include "library/records/ExecGrants.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "support/StoreLocks.h"
#include "support/TestEnv.h"
#include "telemetry/analytics/AnalyticsSeam.h"
#include "widgets/ui/pickers/ColorSwatch.h"
#include "widgets/ui/EditorSheetChrome.h"
#include "widgets/ui/FormRows.h"
#include "widgets/ui/pickers/IconPickerPopover.h"
#include "widgets/ui/pickers/TagChip.h"
#include "widgets/ui/pickers/TagEditorSheet.h"
#include "widgets/ui/pickers/TagPicker.h"
#include "widgets/ui/UiStyle.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QTimer>
#include <QtTest>

#include <cstring>
#include <memory>
#include "support/QtestEntry.h"

namespace tst_connection_editor {

namespace {

// Upper limit in milliseconds for the waits on exposure, activation, popups and saves. Those waits
// end as soon as their condition holds, so a large value costs time only in a run that is about to
// fail.
constexpr int waitMs = 20000;

// Reports itself as active and keeps what it is sent in order of arrival, the name paired with its
// parameters, so that a test can count the events as well as compare them.
class RecordingAnalytics : public AnalyticsSeam {
public:
    bool isActive() const override { return true; }
    void send(const QString& name, const AnalyticsParameters& parameters) override {
        events.append({name, parameters});
    }
    QList<QPair<QString, AnalyticsParameters>> events;
};

// Sets an environment variable for one scope (absent again afterwards).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value) : name_(name) { qputenv(name, value); }
    ~ScopedEnv() { qunsetenv(name_); }

private:
    // Only the pointer is kept, and the destructor reads it again, so the name must outlive the
    // guard. The tests pass string literals, which do.
    const char* name_;
};

// Not taken away: neither it nor a parent below the window was hidden.
bool live(const QWidget* w) {
    // Climbs from the widget towards its window and stops before the window itself, so a sheet
    // that isn't on screen doesn't make its rows count as gone. Qt also reports a child that has
    // simply not been shown yet as hidden; the explicit show/hide attribute tells that state from
    // a real hide().
    for (; w && !w->isWindow(); w = w->parentWidget())
        if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)) return false;
    // Null input falls straight through to here and counts as not live, so a failed lookup can be
    // passed in without a check of its own.
    return w != nullptr;
}

// Gives an empty string for null and for a widget that is neither a label nor a push button.
// rowTexts() relies on that: an empty label text sends it on to look at the field instead.
QString textOf(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    if (auto* button = qobject_cast<QPushButton*>(w)) return button->text();
    return QString();
}

// The rows as seen: a label's text; for a row without a label, a header's text, the advanced
// link's title, "(note)" for a note and "(warning)" for a warning.
QStringList rowTexts(QFormLayout* layout) {
    QStringList rows;
    for (int row = 0; row < layout->rowCount(); ++row) {
        // Spanning rows are settled first and skip the rest of the loop. Their text is taken
        // without the live test that the labelled rows go through below.
        if (QLayoutItem* span = layout->itemAt(row, QFormLayout::SpanningRole)) {
            rows << textOf(span->widget());
            continue;
        }
        QLayoutItem* labelItem = layout->itemAt(row, QFormLayout::LabelRole);
        QLayoutItem* fieldItem = layout->itemAt(row, QFormLayout::FieldRole);
        QWidget* field = fieldItem ? fieldItem->widget() : nullptr;
        // A row whose field was hidden stays in the layout but is left out of the list, so the
        // tests compare what a person sees and not how many rows the layout holds.
        if (field && !live(field)) continue;
        const QString label = labelItem ? textOf(labelItem->widget()) : QString();
        if (!label.isEmpty()) {
            rows << label;
            continue;
        }
        // A note row is told apart by its content: the object name "warning" first, then a link
        // button inside, and otherwise a plain note. A row with no label text and a field that
        // isn't a FormNoteRow adds nothing to the list.
        if (auto* note = qobject_cast<FormNoteRow*>(field)) {
            if (note->content()->objectName() == QLatin1String("warning"))
                rows << QStringLiteral("(warning)");
            else if (auto* link = note->content()->findChild<QPushButton*>(QStringLiteral("advancedButton")))
                rows << link->text();
            else
                rows << QStringLiteral("(note)");
        }
    }
    return rows;
}

// The rows of the kind's section: after its header, up to the automation header.
QStringList kindSection(ConnectionEditorSheet* sheet) {
    const QStringList all = rowTexts(sheet->formLayout());
    // The header is looked up by the form's present kind, so the result follows a change in the
    // Type picker. For a new PostgreSQL sheet the header is at index 6 of the full list, and the
    // section is Host 0, Database 1, Credential 2, SSH Tunnel 3, Encryption 4, the note 5 and the
    // advanced link 6. That is why tests use mid(6) to look at the advanced area alone.
    const int start = all.indexOf(displayName(sheet->form()->kind()).toUpper());
    // A missing header gives a marker that no expected list contains, so the comparison fails and
    // prints the cause instead of passing on an empty section.
    if (start < 0) return {QStringLiteral("<no header>")};
    QStringList rows = all.mid(start + 1);
    const int automation = rows.indexOf(QStringLiteral("AUTOMATION"));
    return automation < 0 ? rows : rows.mid(0, automation);
}

// The field widget of the row labelled `label` (the last one).
QWidget* fieldOf(ConnectionEditorSheet* sheet, const QString& label) {
    // Returns null when no row carries the label, which some tests use to show that a row is
    // absent. Unlike rowTexts() it doesn't ask whether the field is live. Rows can be remade by a
    // pick or by typing, so a result shouldn't be kept across such a step unless the test knows
    // that the row stays.
    QFormLayout* layout = sheet->formLayout();
    QWidget* found = nullptr;
    for (int row = 0; row < layout->rowCount(); ++row) {
        QLayoutItem* l = layout->itemAt(row, QFormLayout::LabelRole);
        QLayoutItem* f = layout->itemAt(row, QFormLayout::FieldRole);
        if (l && f && textOf(l->widget()) == label) found = f->widget();
    }
    return found;
}

// Finds the control of type T in a labelled row. The field may be the control itself or a
// composite that holds it, so the field is tried first and then its descendants. In a row with
// several matches, such as host and port, the first one found is returned. Null means that the row
// or the control is missing.
template <typename T>
T* in(ConnectionEditorSheet* sheet, const QString& label) {
    QWidget* w = fieldOf(sheet, label);
    if (!w) return nullptr;
    if (auto* self = qobject_cast<T*>(w)) return self;
    return w->findChild<T*>();
}

// Chooses the entry with the text as a person does: the picker's activation.
void pick(QComboBox* combo, const QString& text) {
    // A failed check inside a helper leaves only the helper. The failure is recorded, but the
    // calling test runs on to its next line.
    QVERIFY2(combo, qPrintable(text));
    const int index = combo->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    combo->setCurrentIndex(index);
    // setCurrentIndex() doesn't emit activated(), which Qt keeps for a choice made by the user, so
    // it is emitted by hand. This route also reaches entries that are greyed out, which the
    // keyboard would skip; the SQL Server sign-in test depends on that to reach the Entra modes.
    Q_EMIT combo->activated(index);
}

// Searches the whole sheet by object name each time it is called. Tests call it again after each
// pick instead of keeping the label, because the row that held it may have been replaced. Null is
// a meaningful answer and stands for "not shown".
QLabel* named(ConnectionEditorSheet* sheet, const char* name) {
    // The live one: replaced rows are hidden before they go.
    for (QLabel* label : sheet->findChildren<QLabel*>(QString::fromLatin1(name)))
        if (live(label)) return label;
    return nullptr;
}

// The object name is the same whether the link reads "Advanced…" or "Hide Advanced", so this finds
// it in both states. It returns null when the kind or the encryption mode shows no link.
QPushButton* advancedButton(ConnectionEditorSheet* sheet) {
    for (QPushButton* b : sheet->findChildren<QPushButton*>(QStringLiteral("advancedButton")))
        if (live(b)) return b;
    return nullptr;
}

// Makes a small real picture in memory, so the tests need no image file beside them. The same
// bytes must come out of each call: one call fills the file that is chosen and another gives the
// value expected in the form.
QByteArray pngBytes() {
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace

// Each test starts from a fresh store made by init(), opens a sheet on it through open(), and acts
// on it with pick(), key presses and clicks. It then reads the result back in up to three places:
// the rows in the form layout, the ConnectionForm behind the sheet, and the store through
// context_. The file and image choosers and the analytics seam are process-wide hooks, which the
// tests fill with recorders and cleanup() empties again. One object runs all the tests, so
// whatever a test leaves in a member must be reset there or in init().
class TstConnectionEditor : public QObject {
    Q_OBJECT

    std::unique_ptr<ModelContainer> container_;
    // Belongs to container_ and is valid only as long as that container. A test that reopens the
    // store must fetch it again.
    ModelContext* context_ = nullptr;
    QString storePath_;
    // Owns the sheet on screen. A further open() destroys the previous one, so widgets and form
    // pointers taken from the earlier sheet must not be used after it.
    std::unique_ptr<ConnectionEditorSheet> sheet_;
    std::shared_ptr<RecordingAnalytics> analytics_;
    // What the sheet asked of the file chooser, oldest first, so that last() is the request made
    // by the latest click.
    QList<FileChoice> asked_;
    // The path that the next file request gets. No value stands for a person who cancels the
    // panel.
    std::optional<QString> answer_;

    // Builds and shows a sheet. With a connection to edit, the kind passed in doesn't decide the
    // rows: tests pass postgres along with a stored SSH or SQL Server connection and get the rows
    // of the stored kind.
    ConnectionEditorSheet* open(Connection* editing, ConnectionKind kind, ConnectionForm::HandOver handOver = {}) {
        sheet_ = std::make_unique<ConnectionEditorSheet>(context_, editing, kind, handOver);
        // Replaces the native file panel, which could not be worked in an offscreen run. The
        // answer is read when the sheet asks and not when the hook is set, so a test can change
        // answer_ between two clicks on the same sheet.
        ConnectionKindFieldsTesting::setFileChooser([this](QWidget*, const FileChoice& choice) {
            asked_.append(choice);
            return answer_;
        });
        sheet_->show();
        // An exposure that doesn't come in time is only logged, and the test carries on with the
        // sheet as it is.
        if (!QTest::qWaitForWindowExposed(sheet_.get(), waitMs)) qWarning("sheet not exposed");
        return sheet_.get();
    }

    // Puts a connection into the store without going through the form. The JSON is set as given,
    // so a test can store values that the form would refuse when typed, such as port 70000. What
    // save() returns is true in a condition when the save failed.
    Connection* stored(ConnectionKind kind, const QString& name, const QString& fieldsJSON) {
        auto* c = new Connection(QUuid::createUuid(), name, QString(), kind, false, QString(), nullptr, nullptr);
        context_->insert(c);
        c->setFieldsJSON(fieldsJSON);
        if (const auto error = context_->save()) qWarning("save failed");
        return c;
    }

private Q_SLOTS:
    void init() {
        // QtTest calls init() before each test function and again before each data row. The static
        // counter therefore gives every row its own file, editor-1.store, editor-2.store and so
        // on, and nothing saved by one can be seen by the next.
        static int counter = 0;
        storePath_ = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/editor-%1.store").arg(++counter);
        container_ = storetest::open(storePath_);
        context_ = container_->mainContext();
        QVERIFY(!OrvelStore::ensureDefaultWorkspace(context_));
        analytics_ = std::make_shared<RecordingAnalytics>();
        AnalyticsSeam::install(analytics_);
        // The requests and the answer are members of the one object that serves all tests, so a
        // path left by an earlier test would otherwise be handed out here.
        asked_.clear();
        answer_.reset();
    }

    // Runs after a failed test too, so the hooks are emptied even when the test returned early.
    // That matters for the image chooser, whose lambda refers to local variables of its test. The
    // sheet goes before the container because it was given the container's context.
    void cleanup() {
        sheet_.reset();
        ConnectionKindFieldsTesting::setFileChooser({});
        ConnectionIconRowTesting::setImageChooser({});
        AnalyticsSeam::install(nullptr);
        context_ = nullptr;
        container_.reset();
    }

    void newPostgresShowsItsRowsAndTheAdvancedArea() {
        ConnectionEditorSheet* sheet = open(nullptr, ConnectionKind::postgres);
        const QString preferHelp = QStringLiteral(
            "Encrypted when the server offers it, but the server's identity isn't checked. Choose Verify for a server "
            "reached over a network you don't control.");
        // The first six rows belong to the general section and are the same kind of rows for each
        // new connection; the kind's own rows begin after the header "POSTGRESQL".
        QCOMPARE(rowTexts(sheet->formLayout()),
                 (QStringList{"Name", "Type", "Workspace", "Tags", "Access", "(note)", "POSTGRESQL", "Host", "Database",
                              "Credential", "SSH Tunnel", "Encryption", "(note)", "Advanced…"}));
        QCOMPARE(in<QLineEdit>(sheet, QStringLiteral("Database"))->placeholderText(),
                 QStringLiteral("customer_portal"));
        QCOMPARE(named(sheet, "tlsModeHelp")->text(), preferHelp);
        QCOMPARE(ConnectionKindFields::noteColor(named(sheet, "tlsModeHelp")), UiStyle::secondary(sheet->palette()));

        QTest::mouseClick(advancedButton(sheet), Qt::LeftButton);
        // With the default encryption mode the open area offers only the client certificate. The
        // CA row appears in the next step, once Verify makes the server's certificate something to
        // check.
        QCOMPARE(kindSection(sheet).mid(6), (QStringList{"Hide Advanced", "Client Certificate"}));

        pick(in<QComboBox>(sheet, QStringLiteral("Encryption")), QStringLiteral("Verify"));
        // Choosing from the picker marks the mode as touched, which sets it apart from a mode that
        // the form worked out by default.
        QVERIFY(sheet->form()->tlsModeTouched());
        QCOMPARE(kindSection(sheet).mid(6), (QStringList{"Hide Advanced", "CA Certificate", "Client Certificate"}));

        // The key row keys off the certificate path trimmed of blanks.
        QLineEdit* certificate = in<QLineEdit>(sheet, QStringLiteral("Client Certificate"));
        // Three blanks are text in the field but nothing once trimmed, so no key row may appear
        // yet. The field is then looked up again before "c" is typed, since the rows may have been
        // made anew.
        QTest::keyClicks(certificate, QStringLiteral("   "));
        QVERIFY(!kindSection(sheet).contains(QStringLiteral("Client Key")));
        QTest::keyClicks(in<QLineEdit>(sheet, QStringLiteral("Client Certificate")), QStringLiteral("c"));
        QCOMPARE(kindSection(sheet).mid(6),
                 (QStringList{"Hide Advanced", "CA Certificate", "Client Certificate", "Client Key"}));
        // Trimming only decides whether the key row is shown. The form keeps the path exactly as
        // typed, with its leading blanks.
        QCOMPARE(sheet->form()->tlsClientCertificatePath(), QStringLiteral("   c"));

        // Off: the link goes, the open area stays open and empty, the help turns orange.
        pick(in<QComboBox>(sheet, QStringLiteral("Encryption")), QStringLiteral("Off"));
        // From index 4 only the encryption row and its note are left. The form still says that the
        // advanced area is open, so the missing rows come from the mode and not from the area
        // having been closed.
        QCOMPARE(kindSection(sheet).mid(4), (QStringList{"Encryption", "(note)"}));
        QVERIFY(sheet->form()->showAdvanced());
        QCOMPARE(ConnectionKindFields::noteColor(named(sheet, "tlsModeHelp")), UiStyle::orange());
        // Hidden rows keep their values.
        QCOMPARE(sheet->form()->tlsClientCertificatePath(), QStringLiteral("   c"));
    }

    // One row per kind, with the section expected in an untouched new sheet. The fixedAccess
    // column says that Access is plain text instead of a picker, which holds for SSH, Git and
    // Subversion. The enum travels as an int so that QtTest can store it in a column without
    // registering a type.
    void eachKindShowsItsRows_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<bool>("fixedAccess");
        QTest::addColumn<bool>("automation");
        using K = ConnectionKind;
        // PostgreSQL, MySQL, Oracle and ClickHouse share this list. SQL Server has a list of its
        // own because its Authentication row and the note for it stand among the others.
        const QStringList server{"Host", "Database", "Credential", "SSH Tunnel", "Encryption", "(note)", "Advanced…"};
        QTest::newRow("postgres") << int(K::postgres) << server << false << false;
        QTest::newRow("mysql") << int(K::mysql) << server << false << false;
        QTest::newRow("sqlServer") << int(K::sqlServer)
                                   << QStringList{"Host",       "Database",   "Authentication", "Credential", "(note)",
                                                  "SSH Tunnel", "Encryption", "(note)",         "Advanced…"}
                                   << false << false;
        QTest::newRow("sqlite") << int(K::sqlite) << QStringList{"Database File"} << false << false;
        QTest::newRow("oracle") << int(K::oracle) << server << false << false;
        QTest::newRow("clickhouse") << int(K::clickhouse) << server << false << false;
        QTest::newRow("athena") << int(K::athena)
                                << QStringList{"Credential", "Region", "S3 Output Location", "Database"} << false
                                << false;
        QTest::newRow("duckdb") << int(K::duckdb) << QStringList{"Database File"} << false << false;
        QTest::newRow("dynamodb") << int(K::dynamodb) << QStringList{"Credential", "Region", "Endpoint"} << false
                                  << false;
        // SSH and SFTP are the two kinds followed by the automation section. Its rows aren't
        // listed here, as kindSection() stops at that header; the automation column covers them.
        QTest::newRow("ssh") << int(K::ssh) << QStringList{"Server", "Credential", "SSH Tunnel", "Startup Command"}
                             << true << true;
        QTest::newRow("sftp") << int(K::sftp) << QStringList{"Server", "Credential", "SSH Tunnel", "Initial Path"}
                              << false << true;
        QTest::newRow("ftp") << int(K::ftp)
                             << QStringList{"Security", "Server", "Credential", "Initial Path", "Passive mode (PASV)"}
                             << false << false;
        QTest::newRow("webdav") << int(K::webdav) << QStringList{"Security", "Server", "Credential", "Base Path"}
                                << false << false;
        QTest::newRow("smb") << int(K::smb)
                             << QStringList{"Server", "Credential", "Share", "Domain", "Initial Path", "(note)"}
                             << false << false;
        QTest::newRow("localFolder") << int(K::localFolder) << QStringList{"Folder", "(note)"} << false << false;
        QTest::newRow("s3") << int(K::s3) << QStringList{"Credential", "Region", "Bucket", "Root Prefix", "Advanced…"}
                            << false << false;
        QTest::newRow("azureBlob") << int(K::azureBlob)
                                   << QStringList{"Credential", "Container", "Root Prefix", "Advanced…"} << false
                                   << false;
        QTest::newRow("gitRepository") << int(K::gitRepository) << QStringList{"Repository"} << true << false;
        QTest::newRow("svnWorkingCopy") << int(K::svnWorkingCopy) << QStringList{"Working Copy", "Credential", "(note)"}
                                        << true << false;
    }

    void eachKindShowsItsRows() {
        QFETCH(int, kind);
        QFETCH(QStringList, rows);
        QFETCH(bool, fixedAccess);
        QFETCH(bool, automation);
        ConnectionEditorSheet* sheet = open(nullptr, ConnectionKind(kind));
        QCOMPARE(kindSection(sheet), rows);
        // Read together with the next check, this proves that exactly one of the two forms of the
        // Access row is there: the text when access is fixed, the picker when it isn't.
        QCOMPARE(named(sheet, "accessText") != nullptr, fixedAccess);
        QCOMPARE(in<QComboBox>(sheet, QStringLiteral("Access")) != nullptr, !fixedAccess);
        if (fixedAccess)
            QCOMPARE(named(sheet, "accessText")->text(),
                     ConnectionGeneralSection::fixedAccessText(ConnectionKind(kind)));
        QCOMPARE(rowTexts(sheet->formLayout()).contains(QStringLiteral("AUTOMATION")), automation);
        // The header alone would not prove a usable section, so the row that holds the Commands
        // switch is looked for as well.
        if (automation) QVERIFY(fieldOf(sheet, QStringLiteral("Commands")));
        QCOMPARE(sheet->iconRow()->nameField()->placeholderText(),
                 ConnectionIconRow::exampleName(ConnectionKind(kind)));
    }

    void kindSpecificTextsAndAdvancedRows() {
        ConnectionEditorSheet* sheet = open(nullptr, ConnectionKind::oracle);
        QCOMPARE(in<QLineEdit>(sheet, QStringLiteral("Database"))->placeholderText(),
                 QStringLiteral("service name, e.g. XEPDB1"));
        // No client certificate for Oracle, even with everything open.
        pick(in<QComboBox>(sheet, QStringLiteral("Encryption")), QStringLiteral("Verify"));
        QTest::mouseClick(advancedButton(sheet), Qt::LeftButton);
        QCOMPARE(kindSection(sheet).mid(6), (QStringList{"Hide Advanced", "CA Certificate"}));

        // The area was opened for Oracle and stays open when the type changes, so the link reads
        // "Hide Advanced" at once and the rows behind it are listed without another click.
        pick(qobject_cast<QComboBox*>(fieldOf(sheet, QStringLiteral("Type"))), QStringLiteral("Amazon S3"));
        QCOMPARE(kindSection(sheet), (QStringList{"Credential", "Region", "Bucket", "Root Prefix", "Hide Advanced",
                                                  "Endpoint", "Path-style addressing (S3-compatible servers)"}));
        pick(qobject_cast<QComboBox*>(fieldOf(sheet, QStringLiteral("Type"))), displayName(ConnectionKind::azureBlob));
        QCOMPARE(kindSection(sheet),
                 (QStringList{"Credential", "Container", "Root Prefix", "Hide Advanced", "Endpoint", "(note)"}));
        pick(qobject_cast<QComboBox*>(fieldOf(sheet, QStringLiteral("Type"))),
             displayName(ConnectionKind::svnWorkingCopy));
        QVERIFY(named(sheet, "accessText"));
        // This note has no object name to look it up by, so all live labels are searched for its
        // opening words. Hidden labels are passed over because the rows of the earlier kinds may
        // not have been deleted yet.
        bool sawNote = false;
        for (QLabel* l : sheet->findChildren<QLabel*>())
            if (live(l) && l->text().startsWith(QStringLiteral("Optional. Without one, Subversion"))) sawNote = true;
        QVERIFY(sawNote);
    }

    void typePickerGroupsKindsUnderHeaders() {
        ConnectionEditorSheet* sheet = open(nullptr, ConnectionKind::postgres);
        auto* combo = qobject_cast<QComboBox*>(fieldOf(sheet, QStringLiteral("Type")));
        QVERIFY(combo);
        QStringList headers;
        for (int i = 0; i < combo->count(); ++i)
            if (!combo->itemData(i).isValid()) headers << combo->itemText(i);
        QCOMPARE(headers, (QStringList{"Database", "Servers", "Files", "Cloud Storage", "Source Control"}));
        const int dynamo = combo->findData(int(ConnectionKind::dynamodb));
        const int duck = combo->findData(int(ConnectionKind::duckdb));
        // DynamoDB comes right after DuckDB and is followed by the "Servers" header, which fixes
        // it as the last entry of the Database group.
        QCOMPARE(dynamo, duck + 1);
        QCOMPARE(combo->itemText(dynamo + 1), QStringLiteral("Servers"));
        // Nineteen kinds and five headers, 24 entries in all. A new kind changes this count and
        // also needs a row in eachKindShowsItsRows_data().
        QCOMPARE(combo->count(), 19 + 5);
        // A kind this build cannot use is marked and can still be chosen.
        QCOMPARE(combo->itemText(duck), QStringLiteral("DuckDB (needs DuckDB, not in this build)"));
        pick(combo, combo->itemText(duck));
        QCOMPARE(sheet->form()->kind(), ConnectionKind::duckdb);
        QCOMPARE(combo->itemText(combo->findData(int(ConnectionKind::sqlite))), QStringLiteral("SQLite"));
    }

    void accessAndAutomationNotes() {
        ConnectionEditorSheet* sheet = open(nullptr, ConnectionKind::postgres);
        auto* access = in<QComboBox>(sheet, QStringLiteral("Access"));
        // The picker is fetched once and used for all three modes, so it has to survive its own
        // picks. The note is looked up again each time because its row may be replaced.
        for (ConnectionAccessMode mode :
             {ConnectionAccessMode::agentsReadOnly, ConnectionAccessMode::readOnly, ConnectionAccessMode::readWrite}) {
            pick(access, title(mode));
            QCOMPARE(sheet->form()->accessMode(), mode);
            QCOMPARE(named(sheet, "accessNote")->text(), ConnectionGeneralSection::accessNote(mode));
        }

        // SFTP with Agents read-only: the refusing note, secondary.
        pick(qobject_cast<QComboBox*>(fieldOf(sheet, QStringLiteral("Type"))), displayName(ConnectionKind::sftp));
        pick(in<QComboBox>(sheet, QStringLiteral("Access")), QStringLiteral("Agents read-only"));
        QLabel* exec = named(sheet, "execNote");
        // Commands are still off at this point, so the note starts with "Off: " whatever the
        // access mode is. Only after the click does the mode decide which of the other texts is
        // shown.
        QVERIFY(exec->text().startsWith(QStringLiteral("Off: ")));
        QTest::mouseClick(in<QCheckBox>(sheet, QStringLiteral("Commands")), Qt::LeftButton);
        QVERIFY(sheet->form()->automationExec());
        exec = named(sheet, "execNote");
        QCOMPARE(exec->text(), QStringLiteral("On, but Access refuses writes from automation, so every command is "
                                              "refused until Access is Read and write."));
        QCOMPARE(ConnectionKindFields::noteColor(exec), UiStyle::secondary(sheet->palette()));

        // SSH's effective mode is always read and write: the third note, orange.
        pick(qobject_cast<QComboBox*>(fieldOf(sheet, QStringLiteral("Type"))), displayName(ConnectionKind::ssh));
        exec = named(sheet, "execNote");
        QVERIFY2(exec->text().startsWith(QStringLiteral("On, for this computer only")), qPrintable(exec->text()));
        QCOMPARE(ConnectionKindFields::noteColor(exec), UiStyle::orange());
        // A new connection shows no grant row.
        QVERIFY(!sheet->findChild<QWidget*>(QStringLiteral("temporaryExec")));
    }

    void aLiveGrantOfAnEditedConnectionCanBeEnded() {
        // Keeps the grants in memory for this test. The registration is process-wide, so the table
        // is taken out again at the end, before other tests ask for grants.
        auto table = std::make_shared<TemporaryGrants::MemoryTable>();
        TemporaryGrants::registerTable(table);
        Connection* c = stored(ConnectionKind::ssh, QStringLiteral("web"), QStringLiteral("{}"));
        // The grant is bound to the connection's id. The connection therefore has to be stored
        // first, and the sheet must then edit that same one to find the grant.
        const auto scope = TemporaryGrants::Scope::exec(c->id());
        {
            // The table is touched only with the lock held, and the braces let go of it before the
            // sheet is opened. The expiry lies 3600 seconds ahead, so the grant can't run out
            // during the test.
            QMutexLocker hold(&TemporaryGrants::lock());
            table->put(scope, {QDateTime::currentDateTime().addSecs(3600)});
        }
        ConnectionEditorSheet* sheet = open(c, ConnectionKind::postgres);
        auto* grant = sheet->findChild<QWidget*>(QStringLiteral("temporaryExec"));
        QVERIFY(grant && live(grant));
        bool sawText = false;
        for (QLabel* l : grant->findChildren<QLabel*>())
            if (l->text().startsWith(QStringLiteral("Also allowed until ")) &&
                l->text().endsWith(QStringLiteral(", from a request you approved in Automation Requests.")))
                sawText = true;
        QVERIFY(sawText);
        QTest::mouseClick(grant->findChild<QPushButton*>(QStringLiteral("endNow")), Qt::LeftButton);
        // The row is hidden at once but the widget still exists at this point, so the pointer can
        // be asked. The check after it shows that the grant itself is gone from the table and not
        // just from view.
        QVERIFY(!live(grant));
        {
            QMutexLocker hold(&TemporaryGrants::lock());
            QVERIFY(!table->contains(scope));
        }
        TemporaryGrants::registerTable(nullptr);
    }

    // The rows column lists what stands between the Authentication row and the SSH tunnel, without
    // the note that ends each list. An empty tenant prompt means that the mode has no Tenant row,
    // so its placeholder isn't checked.
    void sqlServerSignInRowsFollowTheMode_data() {
        QTest::addColumn<int>("auth");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("tenantPrompt");
        QTest::newRow("sql login") << int(SQLServerAuth::sqlLogin) << QStringList{"Credential"} << QString();
        QTest::newRow("browser") << int(SQLServerAuth::entraInteractive) << QStringList{"Account", "Tenant"}
                                 << QStringLiteral("optional");
        QTest::newRow("device code") << int(SQLServerAuth::entraDeviceCode) << QStringList{"Account", "Tenant"}
                                     << QStringLiteral("optional");
        QTest::newRow("azure cli") << int(SQLServerAuth::entraAzureCLI) << QStringList{"Tenant"}
                                   << QStringLiteral("optional");
        // The one mode here whose tenant field doesn't say "optional": its placeholder asks for an
        // ID or a domain.
        QTest::newRow("service principal")
            << int(SQLServerAuth::entraServicePrincipal) << QStringList{"Credential", "Tenant"}
            << QStringLiteral("tenant ID or domain");
    }

    void sqlServerSignInRowsFollowTheMode() {
        QFETCH(int, auth);
        QFETCH(QStringList, rows);
        QFETCH(QString, tenantPrompt);
        ConnectionEditorSheet* sheet = open(nullptr, ConnectionKind::sqlServer);
        // The Entra modes are greyed out in the picker, but pick() sets the index from code and so
        // can still choose them. That lets the rows of each mode be checked although a person
        // could not choose it here.
        pick(in<QComboBox>(sheet, QStringLiteral("Authentication")), title(SQLServerAuth(auth)));
        const QStringList section = kindSection(sheet);
        const int start = section.indexOf(QStringLiteral("Authentication"));
        const int end = section.indexOf(QStringLiteral("SSH Tunnel"));
        // Cuts out the rows strictly between the two labels. For the browser mode Authentication
        // is at 2 and SSH Tunnel at 6, so mid(3, 3) gives Account, Tenant and the note.
        QCOMPARE(section.mid(start + 1, end - start - 1), rows + QStringList{"(note)"});
        if (!tenantPrompt.isEmpty())
            QCOMPARE(in<QLineEdit>(sheet, QStringLiteral("Tenant"))->placeholderText(), tenantPrompt);
        QCOMPARE(named(sheet, "sqlServerAuthHelp")->text(),
                 ConnectionSecurityRows::sqlServerAuthHelp(SQLServerAuth(auth)));
    }

    void aSandboxedBuildOffersFourSignInModes() {
        // Set before the sheet is built, because the picker is expected to be filled with four
        // modes from the start. The guard takes the variable away again at the end, so later tests
        // see all five.
        ScopedEnv sandbox("APP_SANDBOX_CONTAINER_ID", QByteArray());
        Connection* c = stored(ConnectionKind::sqlServer, QStringLiteral("mssql"),
                               QStringLiteral(R"({"sqlServerAuth":"azureCLI"})"));
        ConnectionEditorSheet* sheet = open(c, ConnectionKind::postgres);
        auto* picker = in<QComboBox>(sheet, QStringLiteral("Authentication"));
        QCOMPARE(picker->count(), 4);
        QCOMPARE(picker->findText(QStringLiteral("Microsoft Entra (Azure CLI)")), -1);
        // The stored mode shows no option and stays until another is picked.
        QCOMPARE(picker->currentIndex(), -1);
        QCOMPARE(sheet->form()->sqlServerAuth(), SQLServerAuth::entraAzureCLI);
        pick(picker, QStringLiteral("SQL Server login"));
        QCOMPARE(sheet->form()->sqlServerAuth(), SQLServerAuth::sqlLogin);
    }

    // The core has no Entra sign-in for SQL Server: its modes are listed, greyed, with the reason
    // as their tooltip, and the keyboard passes over them. A stored one still reads its mode.
    void theEntraModesAreShownButNotOffered() {
        ConnectionEditorSheet* sheet = open(nullptr, ConnectionKind::sqlServer);
        auto* picker = in<QComboBox>(sheet, QStringLiteral("Authentication"));
        QVERIFY(picker);
        QCOMPARE(picker->count(), 5);
        for (int i = 0; i < picker->count(); ++i) {
            const auto auth = SQLServerAuth(picker->itemData(i).toInt());
            const bool offered = auth == SQLServerAuth::sqlLogin;
            // Asks the model for the enabled flag of each entry, since a combo box has no call of
            // its own for a single item. Only the SQL Server login may be enabled, and it alone
            // has no tooltip.
            QCOMPARE(bool(picker->model()->flags(picker->model()->index(i, 0)) & Qt::ItemIsEnabled), offered);
            QCOMPARE(picker->itemData(i, Qt::ToolTipRole).toString(),
                     offered ? QString() : QStringLiteral("Microsoft Entra sign-in is not available on this system"));
        }
        QCOMPARE(sheet->form()->sqlServerAuth(), SQLServerAuth::sqlLogin);
        picker->setFocus();
        // Down moves to the next enabled entry and End to the last enabled one. With the login as
        // the sole enabled entry both keys must leave the choice where it is, in the picker and in
        // the form.
        QTest::keyClick(picker, Qt::Key_Down);
        QTest::keyClick(picker, Qt::Key_End);
        QCOMPARE(picker->currentText(), QStringLiteral("SQL Server login"));
        QCOMPARE(sheet->form()->sqlServerAuth(), SQLServerAuth::sqlLogin);

        Connection* c = stored(ConnectionKind::sqlServer, QStringLiteral("entra"),
                               QStringLiteral(R"({"sqlServerAuth":"deviceCode"})"));
        // The new sheet replaces the first one and its picker, so both pointers are assigned
        // again. A greyed mode that was stored is still the current entry, unlike the sandboxed
        // case, where the entry is missing from the list altogether.
        sheet = open(c, ConnectionKind::postgres);
        picker = in<QComboBox>(sheet, QStringLiteral("Authentication"));
        QCOMPARE(picker->currentData().toInt(), int(SQLServerAuth::entraDeviceCode));
    }

    void plainWebDAVAndFTPCarryAWarning() {
        ConnectionEditorSheet* sheet = open(nullptr, ConnectionKind::webdav);
        pick(in<QComboBox>(sheet, QStringLiteral("Security")), QStringLiteral("HTTP · unencrypted"));
        QVERIFY(!sheet->form()->webdavUsesTLS());
        // The untouched default port follows the choice.
        QCOMPARE(fieldOf(sheet, QStringLiteral("Server"))->findChild<QLineEdit*>(QStringLiteral("port"))->text(),
                 QStringLiteral("80"));
        QCOMPARE(kindSection(sheet), (QStringList{"Security", "Server", "Credential", "Base Path", "(warning)"}));
        // The object name "warning" can still belong to rows that were replaced, so the live one
        // is chosen. Both the symbol and a label with exactly this text must be inside it. A
        // failed check leaves only the lambda, and the test itself goes on after recording it.
        const auto checkWarning = [sheet](const QString& text) {
            QWidget* warning = nullptr;
            for (QWidget* w : sheet->findChildren<QWidget*>(QStringLiteral("warning")))
                if (live(w)) warning = w;
            QVERIFY(warning);
            QVERIFY(warning->findChild<QLabel*>(QStringLiteral("warningSymbol")));
            bool found = false;
            for (QLabel* l : warning->findChildren<QLabel*>())
                if (l->text() == text) {
                    found = true;
                    QCOMPARE(ConnectionKindFields::noteColor(l), UiStyle::orange());
                }
            QVERIFY(found);
        };
        checkWarning(QStringLiteral("Plain HTTP sends passwords unencrypted."));

        pick(qobject_cast<QComboBox*>(fieldOf(sheet, QStringLiteral("Type"))), displayName(ConnectionKind::ftp));
        // A new FTP connection starts without the warning, so the passive mode row is the last.
        // Only the choice of plain FTP in the next step adds one.
        QCOMPARE(kindSection(sheet).last(), QStringLiteral("Passive mode (PASV)"));
        pick(in<QComboBox>(sheet, QStringLiteral("Security")), QStringLiteral("Plain FTP · unencrypted"));
        // Security, Server, Credential and Initial Path take the indexes 0 to 3, so mid(4) leaves
        // the passive mode row and the warning that must follow it.
        QCOMPARE(kindSection(sheet).mid(4), (QStringList{"Passive mode (PASV)", "(warning)"}));
        checkWarning(QStringLiteral("Plain FTP sends passwords unencrypted."));
    }

    void chromeFollowsTheFormAndTheName() {
        ConnectionEditorSheet* sheet = open(nullptr, ConnectionKind::postgres);
        QCOMPARE(sheet->chrome()->titleLabel()->text(), QStringLiteral("New PostgreSQL Connection"));
        pick(qobject_cast<QComboBox*>(fieldOf(sheet, QStringLiteral("Type"))), displayName(ConnectionKind::ssh));
        QCOMPARE(sheet->chrome()->titleLabel()->text(), QStringLiteral("New SSH Connection"));
        QCOMPARE(sheet->confirmButton()->text(), QStringLiteral("Add"));
        QLineEdit* name = sheet->iconRow()->nameField();
        // Typed as a person would; tabs and line breaks through the form, as a line edit takes neither.
        const struct {
            QString text;
            bool typed;
            bool enabled;
        } names[] = {{QString(), true, false},
                     {QStringLiteral("   "), true, false},
                     {QStringLiteral(" \t "), false, false},
                     {QStringLiteral("\n"), false, false},
                     {QStringLiteral(" x "), true, true}};
        for (const auto& n : names) {
            // The field and the form are both emptied, so that no case starts with a name left
            // from the one before it.
            name->clear();
            sheet->form()->setName(QString());
            if (n.typed)
                QTest::keyClicks(name, n.text);
            else
                sheet->form()->setName(n.text);
            QCOMPARE(sheet->confirmButton()->isEnabled(), n.enabled);
            // The chrome keeps its own record of whether confirming is disabled. It must agree
            // with the button in both directions.
            QCOMPARE(sheet->chrome()->confirmDisabled(), !n.enabled);
        }

        Connection* c = stored(ConnectionKind::mysql, QStringLiteral("Shop"), QStringLiteral("{}"));
        sheet = open(c, ConnectionKind::postgres);
        QCOMPARE(sheet->chrome()->titleLabel()->text(), QStringLiteral("Edit Connection"));
        QCOMPARE(sheet->confirmButton()->text(), QStringLiteral("Save"));
        // The kind of an existing connection can't be changed here, so there is no Type row and
        // Workspace comes straight after Name.
        QVERIFY(!fieldOf(sheet, QStringLiteral("Type")));
        QCOMPARE(rowTexts(sheet->formLayout()).mid(0, 4), (QStringList{"Name", "Workspace", "Tags", "Access"}));
    }

    void choosersFillPathsAndAnEmptyName() {
        ConnectionEditorSheet* sheet = open(nullptr, ConnectionKind::sqlite);
        // The button is fetched once for all three clicks, as choosing a file must not remake this
        // row. The first click is answered with a cancel and has to leave both the path and the
        // name empty.
        auto* choose = fieldOf(sheet, QStringLiteral("Database File"))->findChild<QPushButton*>();
        answer_.reset();
        QTest::mouseClick(choose, Qt::LeftButton);
        QCOMPARE(sheet->form()->path(), QString());
        QCOMPARE(sheet->form()->name(), QString());
        QCOMPARE(asked_.last().message, QStringLiteral("Choose a SQLite database file."));
        QVERIFY(!asked_.last().folders);

        const QString home = QDir::homePath();
        answer_ = home + QStringLiteral("/data/Shop.v2.sqlite");
        QTest::mouseClick(choose, Qt::LeftButton);
        QCOMPARE(sheet->form()->path(), home + QStringLiteral("/data/Shop.v2.sqlite"));
        // Only the last suffix is dropped when the name is taken from the file: "Shop.v2.sqlite"
        // gives "Shop.v2" and not "Shop".
        QCOMPARE(sheet->form()->name(), QStringLiteral("Shop.v2"));
        answer_ = QStringLiteral("/srv/other.sqlite");
        QTest::mouseClick(choose, Qt::LeftButton);
        QCOMPARE(sheet->form()->path(), QStringLiteral("/srv/other.sqlite"));
        // By now the name is no longer empty, so the second file changes the path alone. A name
        // that is already there is never replaced by a choice of file in this test.
        QCOMPARE(sheet->form()->name(), QStringLiteral("Shop.v2"));

        pick(qobject_cast<QComboBox*>(fieldOf(sheet, QStringLiteral("Type"))),
             displayName(ConnectionKind::localFolder));
        // The name must be empty again, in the field and in the form, or the chosen folder could
        // not fill it.
        sheet->iconRow()->nameField()->clear();
        sheet->form()->setName(QString());
        // "~" stands for the real user's home folder, not $HOME.
        answer_ = realHomeFolder() + QStringLiteral("/Projects/site");
        QTest::mouseClick(fieldOf(sheet, QStringLiteral("Folder"))->findChild<QPushButton*>(), Qt::LeftButton);
        QCOMPARE(asked_.last().message, QStringLiteral("Choose a folder on this computer."));
        QVERIFY(asked_.last().folders);
        QCOMPARE(sheet->form()->path(), QStringLiteral("~/Projects/site"));
        QCOMPARE(sheet->form()->name(), QStringLiteral("site"));

        // Certificates: the CA panel hides hidden files, the client panels show them.
        pick(qobject_cast<QComboBox*>(fieldOf(sheet, QStringLiteral("Type"))), displayName(ConnectionKind::postgres));
        pick(in<QComboBox>(sheet, QStringLiteral("Encryption")), QStringLiteral("Verify"));
        QTest::mouseClick(advancedButton(sheet), Qt::LeftButton);
        answer_ = QStringLiteral("/etc/ca.pem");
        QTest::mouseClick(fieldOf(sheet, QStringLiteral("CA Certificate"))->findChild<QPushButton*>(), Qt::LeftButton);
        QCOMPARE(asked_.last().message,
                 QStringLiteral("Choose the PEM certificate bundle of the CA that signed the server's certificate."));
        QVERIFY(!asked_.last().showsHidden);
        QCOMPARE(sheet->form()->tlsCACertificatePath(), QStringLiteral("/etc/ca.pem"));
        answer_ = home + QStringLiteral("/.pg/client.crt");
        QTest::mouseClick(fieldOf(sheet, QStringLiteral("Client Certificate"))->findChild<QPushButton*>(),
                          Qt::LeftButton);
        QCOMPARE(asked_.last().message, QStringLiteral("Choose the PEM client certificate."));
        // The client certificate and key often lie in a dot folder, as the path in this step does,
        // and the panel must let a person reach them.
        QVERIFY(asked_.last().showsHidden);
        QCOMPARE(sheet->form()->tlsClientCertificatePath(), home + QStringLiteral("/.pg/client.crt"));
        answer_ = home + QStringLiteral("/.pg/client.key");
        QTest::mouseClick(fieldOf(sheet, QStringLiteral("Client Key"))->findChild<QPushButton*>(), Qt::LeftButton);
        QCOMPARE(asked_.last().message, QStringLiteral("Choose the PEM client key."));
        QCOMPARE(sheet->form()->tlsClientKeyPath(), home + QStringLiteral("/.pg/client.key"));
        // The two client rows share their behaviour but not their value: choosing the key must
        // leave the certificate path as it was.
        QCOMPARE(sheet->form()->tlsClientCertificatePath(), home + QStringLiteral("/.pg/client.crt"));
        // A cancel over a field that already holds a path must keep that path and not clear it.
        answer_.reset();
        QTest::mouseClick(fieldOf(sheet, QStringLiteral("Client Key"))->findChild<QPushButton*>(), Qt::LeftButton);
        QCOMPARE(sheet->form()->tlsClientKeyPath(), home + QStringLiteral("/.pg/client.key"));
    }

    void appearingReportsANewFormOnly() {
        ConnectionForm::HandOver handOver;
        handOver.pendingKind = ConnectionKind::ssh;
        ConnectionEditorSheet* sheet = nullptr;
        {
            // Built by hand instead of through open(), because the spy has to be connected before
            // the sheet is shown. The signal has been emitted by the time show() returns and would
            // otherwise be missed.
            sheet_ = std::make_unique<ConnectionEditorSheet>(context_, nullptr, ConnectionKind::postgres, handOver);
            QSignalSpy consumed(sheet_.get(), &ConnectionEditorSheet::pendingKindConsumed);
            sheet_->show();
            sheet = sheet_.get();
            QCOMPARE(consumed.count(), 1);
        }
        // The kind handed over wins over the postgres passed to the constructor, and the analytics
        // event below names the kind actually shown.
        QCOMPARE(sheet->form()->kind(), ConnectionKind::ssh);
        QCOMPARE(analytics_->events.size(), 1);
        QCOMPARE(analytics_->events[0].first, QStringLiteral("ConnectionFormOpened"));
        QCOMPARE(analytics_->events[0].second,
                 (AnalyticsParameters{{QStringLiteral("ConnectionType"), QStringLiteral("ssh")}}));

        Connection* c = stored(ConnectionKind::mysql, QStringLiteral("Shop"), QStringLiteral("{}"));
        open(c, ConnectionKind::postgres);
        // Still one event, the one from the new form above: opening a stored connection adds none.
        QCOMPARE(analytics_->events.size(), 1);
    }

    void theIconPickerOpensByItselfWhenAsked() {
        ScopedEnv openPicker("ORVEL_OPEN_ICON_PICKER", QByteArray());
        QElapsedTimer clock;
        // Started before the sheet is built, so the measured time is never shorter than the time
        // the sheet has been up.
        clock.start();
        ConnectionEditorSheet* sheet = open(nullptr, ConnectionKind::postgres);
        QTest::qWait(qMax<qint64>(0, 500 - clock.elapsed()));
        // The picker may be expected to be absent only while the clock is still short of the
        // delay. On a slow machine the wait may already have passed it, and then this check is
        // left out.
        if (clock.elapsed() < ConnectionEditorSheet::iconPickerDelayMs) QVERIFY(!sheet->iconRow()->picker());
        QTRY_VERIFY_WITH_TIMEOUT(sheet->iconRow()->picker() && sheet->iconRow()->picker()->isVisible(), waitMs);
        QVERIFY(clock.elapsed() >= ConnectionEditorSheet::iconPickerDelayMs);
        QVERIFY(sheet->form()->isShowingIconPicker());
        QCOMPARE(sheet->iconRow()->picker()->objectName(), QStringLiteral("iconPicker"));
        sheet->iconRow()->picker()->hide();
        // Closing the popup must clear the flag in the form as well, or the form would go on
        // saying that a picker is open.
        QVERIFY(!sheet->form()->isShowingIconPicker());
    }

    void theIconPreviewFollowsImageAndColour() {
        ConnectionEditorSheet* sheet = open(nullptr, ConnectionKind::ssh);
        ConnectionForm* form = sheet->form();
        ConnectionIconButton* button = sheet->iconRow()->iconButton();
        QCOMPARE(button->toolTip(), QStringLiteral("Choose icon and color"));
        QCOMPARE(button->accessibleName(), QStringLiteral("Icon and color"));

        form->setIconImageData(QByteArray("not an image"));
        // Bytes that don't decode as a picture leave the button with the symbol of the kind. Real
        // PNG bytes replace the symbol.
        QVERIFY(!button->showsImage());
        QCOMPARE(button->shownSymbol(), symbolName(ConnectionKind::ssh));
        form->setIconImageData(pngBytes());
        QVERIFY(button->showsImage());

        const QList<QColor>& palette = sharedPalette();
        // An index outside the palette, on either side, falls back to the colour of the kind: -1
        // lies before the first entry and palette.size() is one past the last. Index 3 takes the
        // palette's colour, and the custom flag wins over an index that is valid.
        const struct {
            qint64 index;
            bool custom;
            QColor expected;
        } cases[] = {
            {-1, false, kindColor(ConnectionKind::ssh)},
            {palette.size(), false, kindColor(ConnectionKind::ssh)},
            {3, false, palette.at(3)},
            {3, true, QColor(QStringLiteral("#123456"))},
        };
        // Set once for all the cases, so the first three also prove that a custom colour has no
        // effect while its flag is off.
        form->setIconCustomColor(QColor(QStringLiteral("#123456")));
        for (const auto& c : cases) {
            form->setIconColorIndex(c.index);
            form->setIconUsesCustomColor(c.custom);
            QCOMPARE(ConnectionIconRow::iconColor(*form), c.expected);
        }
    }

    // "Custom Image…" closes the popup and the row runs the chooser: the picture chosen reaches
    // the form even though the popup is gone; a cancel or a file that is no picture changes nothing.
    void aCustomImageChosenFromThePickerReachesTheForm() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString png = dir.filePath(QStringLiteral("logo.png"));
        // The name ends in .png but the content is no picture, so a refusal of this file has to
        // come from its bytes and not from its suffix.
        const QString text = dir.filePath(QStringLiteral("notes.png"));
        for (const auto& [path, bytes] : {std::pair{png, pngBytes()}, std::pair{text, QByteArray("no picture")}}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        ConnectionEditorSheet* sheet = open(nullptr, ConnectionKind::ssh);
        ConnectionForm* form = sheet->form();
        ConnectionIconRow* row = sheet->iconRow();
        // The cases run on one form and build on each other. A cancel and a bad file first leave
        // the icon unset, then the PNG is taken, and the last cancel must keep that picture
        // instead of clearing it.
        const struct {
            QString chosen;
            std::optional<QByteArray> expected;
        } cases[] = {{QString(), std::nullopt}, {text, std::nullopt}, {png, pngBytes()}, {QString(), pngBytes()}};
        for (const auto& c : cases) {
            int asked = 0;
            QPointer<IconPickerPopover> pickerWhenAsked;
            // A new chooser for each case, because the lambda refers to the locals of this round,
            // among them the path to return. A guarded pointer notes the picker, since it may be
            // deleted while the chooser is still running.
            ConnectionIconRowTesting::setImageChooser([&](QWidget*) {
                ++asked;
                pickerWhenAsked = row->picker();
                // As the real panel does: it runs its own loop, in which its first press closes a
                // popup still open, and the deletion that follows runs in that loop too.
                QEventLoop panel;
                // First hides a popup that is still open, then leaves the loop running for another
                // 50 ms so that a deletion scheduled by the hide can take place before the path is
                // returned.
                QTimer::singleShot(0, &panel, [&] {
                    if (pickerWhenAsked) pickerWhenAsked->hide();
                    QTimer::singleShot(50, &panel, &QEventLoop::quit);
                });
                panel.exec();
                return c.chosen;
            });
            QTest::mouseClick(row->iconButton(), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(row->picker() && row->picker()->isVisible(), waitMs);
            QPointer<IconPickerPopover> picker = row->picker();
            // The chooser runs its loop inside this click, so the click returns only when the
            // chooser is finished and the count can be compared at once.
            QTest::mouseClick(picker->imageButton(), Qt::LeftButton);
            QCOMPARE(asked, 1);
            QVERIFY(!pickerWhenAsked || !pickerWhenAsked->isVisible());
            // Waits for the popup to be destroyed and not merely hidden, so that the next round
            // really opens a new one and the form is checked with the old one gone.
            QTRY_VERIFY_WITH_TIMEOUT(picker.isNull(), waitMs);
            QCOMPARE(form->iconImageData(), c.expected);
            QVERIFY(!form->isShowingIconPicker());
        }
    }

    // The typed text is expected whole in the host field, while the name that follows it may be
    // shorter: "admin@web-01.internal" gives the name "web-01.internal", without the login in
    // front.
    void typingAHostKeepsFocusAndCursor_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("name");
        QTest::newRow("ssh name follows")
            << int(ConnectionKind::ssh) << QStringLiteral("admin@web-01.internal") << QStringLiteral("web-01.internal");
        // The TLS default moves from Prefer to Require halfway and the section is made again.
        QTest::newRow("postgres TLS default moves")
            << int(ConnectionKind::postgres) << QStringLiteral("db.example.com") << QStringLiteral("db.example.com");
    }

    void typingAHostKeepsFocusAndCursor() {
        QFETCH(int, kind);
        QFETCH(QString, typed);
        QFETCH(QString, name);
        ConnectionEditorSheet* sheet = open(nullptr, ConnectionKind(kind));
        // Qt reports a focus widget only for the active window, so the sheet has to be active
        // before the host field can be seen to have the focus.
        sheet->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(sheet, waitMs));
        auto* host = fieldOf(sheet, hostLabel(ConnectionKind(kind)))->findChild<QLineEdit*>(QStringLiteral("host"));
        host->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), static_cast<QWidget*>(host), waitMs);
        const int rebuilds = sheet->rebuildCount();
        // Each character goes to the widget that has the focus at that moment and not to the first
        // host field. If the section is made again halfway, the replacement must already have
        // taken the focus; if not, the check stops the test and prints the host typed so far.
        for (const QChar ch : typed) {
            auto* focused = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            QVERIFY2(focused && focused->objectName() == QLatin1String("host") && live(focused),
                     qPrintable(sheet->form()->host()));
            QTest::keyClicks(focused, QString(ch));
        }
        auto* focused = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(focused && focused->objectName() == QLatin1String("host") && live(focused));
        QCOMPARE(focused->text(), typed);
        // The cursor must stand behind the last character, at 14 for "db.example.com" and at 21
        // for "admin@web-01.internal". A rebuild that restored only the text would fail here.
        QCOMPARE(focused->cursorPosition(), typed.size());
        QCOMPARE(sheet->form()->host(), typed);
        QCOMPARE(sheet->form()->name(), name);
        QCOMPARE(sheet->iconRow()->nameField()->text(), name);
        // Typing the PostgreSQL host moves the untouched encryption mode to Require, which is
        // allowed to remake the rows. For SSH nothing of the kind depends on the host, so the
        // rebuild count must not move at all.
        if (ConnectionKind(kind) == ConnectionKind::postgres)
            QCOMPARE(sheet->form()->databaseTLS(), DatabaseTLSMode::require);
        else
            QCOMPARE(sheet->rebuildCount(), rebuilds);  // the host alone never remakes the section

        // Typing in the middle keeps the cursor where it is.
        focused->setCursorPosition(2);
        QTest::keyClicks(focused, QStringLiteral("x"));
        focused = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QCOMPARE(focused->cursorPosition(), 3);
    }

    void aPersonEditsANewSheetAndEscapeLeavesTheStoreAlone() {
        auto* tag = new Tag(QStringLiteral("prod"), 2);
        context_->insert(tag);
        QVERIFY(!context_->save());
        // The store is recorded twice, as the context sees it and as the bytes of its file, so
        // that a change in memory and a write to disk are both noticed. The tag is saved
        // beforehand so that it belongs to both records.
        const QString before = storetest::dump(context_);
        QFile file(storePath_);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytesBefore = file.readAll();
        file.close();

        ConnectionEditorSheet* sheet = open(nullptr, ConnectionKind::ssh);
        sheet->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(sheet, waitMs));
        pick(qobject_cast<QComboBox*>(fieldOf(sheet, QStringLiteral("Type"))), QStringLiteral("PostgreSQL"));
        QTest::keyClicks(sheet->iconRow()->nameField(), QStringLiteral("Billing"));
        QTest::keyClicks(in<QLineEdit>(sheet, QStringLiteral("Database")), QStringLiteral("billing"));
        pick(in<QComboBox>(sheet, QStringLiteral("Encryption")), QStringLiteral("Verify"));
        QTest::mouseClick(advancedButton(sheet), Qt::LeftButton);
        auto* tags = qobject_cast<TagPicker*>(fieldOf(sheet, QStringLiteral("Tags")));
        // The store is new and holds only the tag inserted above, so the picker must show exactly
        // one chip.
        QVERIFY(tags && tags->chips().size() == 1);
        QTest::mouseClick(tags->chips().first(), Qt::LeftButton);
        QTest::mouseClick(sheet->iconRow()->iconButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(sheet->iconRow()->picker() && sheet->iconRow()->picker()->isVisible(), waitMs);
        ColorSwatch* swatch = sheet->iconRow()->picker()->paletteSwatches().at(4);
        // The click is aimed at the centre of the fifth swatch, which has index 4; the form is
        // expected to hold that index below.
        QTest::mouseClick(swatch, Qt::LeftButton, {}, swatch->rect().center());

        ConnectionForm* form = sheet->form();
        QCOMPARE(form->kind(), ConnectionKind::postgres);
        QCOMPARE(form->name(), QStringLiteral("Billing"));
        QCOMPARE(form->database(), QStringLiteral("billing"));
        QCOMPARE(form->databaseTLS(), DatabaseTLSMode::verifyFull);
        QCOMPARE(form->selectedTagIDs(), QSet<QUuid>{tag->id()});
        QCOMPARE(form->iconColorIndex(), 4);
        // The port was never typed. It followed the change of type from SSH to PostgreSQL.
        QCOMPARE(form->port(), QStringLiteral("5432"));
        QVERIFY(kindSection(sheet).contains(QStringLiteral("CA Certificate")));

        // Choosing a swatch may leave the popup open, so it is closed first and Escape then
        // concerns the sheet alone.
        if (sheet->iconRow()->picker()) sheet->iconRow()->picker()->hide();
        QSignalSpy rejected(sheet, &QDialog::rejected);
        QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(rejected.count(), 1, waitMs);
        QVERIFY(!sheet->isVisible());
        QCOMPARE(storetest::dump(context_), before);
        // The file was closed after the first reading, so opening it again starts at the beginning
        // and compares the whole content.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytesBefore);
    }

    // Another process holds the store's write lock: Save fails, the sheet stays open with the
    // edits and says why; once the lock is gone the same Save goes through and the text goes.
    void aFailedSaveIsShownAndTheSheetStays() {
        // The first container is closed before the same file is opened again, and the context is
        // fetched anew because the old one went with its container.
        container_.reset();
        container_ = storetest::open(storePath_, 200);
        context_ = container_->mainContext();
        ConnectionEditorSheet* sheet = open(nullptr, ConnectionKind::postgres);
        QLabel* error = sheet->saveErrorLabel();
        QVERIFY(error);
        QVERIFY(!live(error));
        QTest::keyClicks(sheet->iconRow()->nameField(), QStringLiteral("Billing"));
        // The Host row holds two line edits, host and port. The first one found is the host.
        QTest::keyClicks(in<QLineEdit>(sheet, QStringLiteral("Host")), QStringLiteral("db.test"));
        QVERIFY(sheet->confirmButton()->isEnabled());

        orveltest::LockingCli cli(storePath_, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        // Without the lock the save would simply succeed, so the test stops here if the lock was
        // not obtained.
        QVERIFY(cli.held);
        QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->form()->saveError().isEmpty(), waitMs);
        QVERIFY(sheet->isVisible());
        QVERIFY(live(error));
        QCOMPARE(error->text(), sheet->form()->saveError());
        // Plain text makes sure that markup in an error message is shown as characters and not
        // interpreted by the label.
        QCOMPARE(error->textFormat(), Qt::PlainText);
        QCOMPARE(error->palette().color(QPalette::WindowText), UiStyle::orange());
        QCOMPARE(sheet->form()->name(), QStringLiteral("Billing"));
        // The failed save must leave no half-made connection in the context. Otherwise the second
        // Save below could end with two of them instead of the one that is expected.
        QCOMPARE(context_->count<Connection>(), 0);

        cli.release();
        // Connected only now, so the count covers the second click alone.
        QSignalSpy accepted(sheet, &QDialog::accepted);
        QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, waitMs);
        QVERIFY(sheet->form()->saveError().isEmpty());
        QVERIFY(!live(error));
        QCOMPARE(context_->count<Connection>(), 1);
    }

    // Careless host and port text marks its field, says why under the row and holds Add back
    // until it is mended; a stored port out of range that is read back stays as it was.
    void aHostOrPortThatCannotBeSavedHoldsTheSheet_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("problem");
        const QString spaces = QStringLiteral("A host name cannot contain spaces.");
        const QString range = QStringLiteral("The port must be a number from 1 to 65535.");
        QTest::newRow("fine") << "db1.example.com"
                              << "5432" << QString();
        // Blanks around the host are no error and are trimmed on save, so "  db1  " is stored as
        // "db1". The empty port is no error either and is stored as no port.
        QTest::newRow("blanks around") << "  db1  "
                                       << "" << QString();
        QTest::newRow("space inside") << "db one"
                                      << "5432" << spaces;
        QTest::newRow("tab inside") << "db\tone"
                                    << "5432" << spaces;
        QTest::newRow("port 0") << "db"
                                << "0" << range;
        QTest::newRow("port 70000") << "db"
                                    << "70000" << range;
        QTest::newRow("port -1") << "db"
                                 << "-1" << range;
        QTest::newRow("port abc") << "db"
                                  << "abc" << range;
        // With port 1 below, this is the edge of the permitted range from inside, while 0 and
        // 70000 above lie outside it.
        QTest::newRow("port 65535") << "db"
                                    << "65535" << QString();
        QTest::newRow("port 1") << "db"
                                << "1" << QString();
        QTest::newRow("another kind's address")
            << "mysql://u:secret@h:3306/shop"
            << "5432"
            << "This is the address of a MySQL server, and this is a PostgreSQL connection. Type the server's host "
               "name, or make a MySQL connection for it.";
        QTest::newRow("unreadable address") << "postgresql://"
                                            << "5432"
                                            << "This address could not be read. Type the server's host name.";
        QTest::newRow("login before the host")
            << "acc:PW2@127.0.0.1"
            << "5432"
            << "This holds a password. Type the name alone, and keep the login in a credential with its password.";
    }

    // A password typed into the database or file row holds Add back, as one in the host row does.
    void aPasswordInTheDatabaseOrPathHoldsTheSheet() {
        ConnectionEditorSheet* sheet = open(nullptr, ConnectionKind::postgres);
        QTest::keyClicks(sheet->iconRow()->nameField(), QStringLiteral("Shop"));
        sheet->form()->setHost(QStringLiteral("db1.example.com"));
        // Shows that the form can be saved before a password is put in, so the refusals below are
        // due to the password and not to something else missing.
        QVERIFY(sheet->form()->canSave());
        for (const auto& [database, path] : {std::pair{QStringLiteral("dbname=acc password=PW8"), QString()},
                                             std::pair{QStringLiteral("postgresql://u:PW@h/db"), QString()},
                                             std::pair{QString(), QStringLiteral("file:///tmp/x.db?password=PW9")}}) {
            // Both values are set in each round, which also clears the one from the round before.
            // Each refusal is therefore caused by the pair under test alone. The problem is
            // reported through databaseProblem() for the path as well.
            sheet->form()->setDatabase(database);
            sheet->form()->setPath(path);
            QVERIFY2(!sheet->form()->canSave(), qPrintable(database + path));
            QVERIFY(!sheet->form()->databaseProblem().isEmpty());
        }
        sheet->form()->setPath(QString());
        sheet->form()->setDatabase(QStringLiteral("shop"));
        // With the password gone the form can be saved again, so the refusal is worked out from
        // the present text and doesn't stick.
        QVERIFY(sheet->form()->canSave());
    }

    void aHostOrPortThatCannotBeSavedHoldsTheSheet() {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, problem);
        ConnectionEditorSheet* sheet = open(nullptr, ConnectionKind::postgres);
        QTest::keyClicks(sheet->iconRow()->nameField(), QStringLiteral("Shop"));
        // The row as it is now: a host that changes the encryption default rebuilds the rows.
        const auto field = [&](const char* name) {
            return fieldOf(sheet, QStringLiteral("Host"))->findChild<QLineEdit*>(QString::fromLatin1(name));
        };
        const auto said = [&] {
            return fieldOf(sheet, QStringLiteral("Host"))->findChild<QLabel*>(QStringLiteral("hostProblem"));
        };
        field("host")->setFocus();
        // The host is pasted and not typed, because a typed tab would not end up in the field and
        // the row with a tab inside needs it there.
        QApplication::clipboard()->setText(host);
        field("host")->paste();
        field("port")->selectAll();
        // A new form comes with a default port, which has to go first or the typed digits would be
        // added to it. For the row with no port the field simply stays empty.
        QTest::keyClick(field("port"), Qt::Key_Backspace);
        QTest::keyClicks(field("port"), port);
        QCOMPARE(sheet->form()->host(), host);
        QCOMPARE(sheet->form()->port(), port);

        QCOMPARE(said()->text(), problem);
        // The label is there in each case, with empty text and hidden when there is nothing to
        // say.
        QCOMPARE(said()->isVisible(), !problem.isEmpty());
        QCOMPARE(sheet->confirmButton()->isEnabled(), problem.isEmpty());
        QCOMPARE(sheet->chrome()->confirmDisabled(), !problem.isEmpty());
        const bool hostMarked = field("host")->property("invalid").toBool();
        const bool portMarked = field("port")->property("invalid").toBool();
        QCOMPARE(hostMarked || portMarked, !problem.isEmpty());
        if (!problem.isEmpty()) {
            // Only the field at fault is marked. A message that starts with "The port" belongs to
            // the port field and any other to the host, and the marked field carries the message
            // as its accessible description too.
            QCOMPARE(portMarked, problem.startsWith(QStringLiteral("The port")));
            QCOMPARE(field(portMarked ? "port" : "host")->accessibleDescription(), problem);
            // Mended, the row clears and Add saves the host and port as typed.
            field("host")->selectAll();
            QTest::keyClicks(field("host"), QStringLiteral("db2.example.com"));
            field("port")->selectAll();
            QTest::keyClicks(field("port"), QStringLiteral("6543"));
            QVERIFY(!said()->isVisible());
            QVERIFY(!field("host")->property("invalid").toBool() && !field("port")->property("invalid").toBool());
        }
        QVERIFY(sheet->confirmButton()->isEnabled());
        QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
        QList<Connection*> saved = context_->fetch<Connection>();
        QCOMPARE(saved.size(), 1);
        const ConnectionFields fields = saved.first()->fields();
        // A fine row is saved with the host trimmed, a mended one with the host typed in its
        // place.
        QCOMPARE(fields.host,
                 problem.isEmpty() ? std::optional<QString>(host.trimmed()) : QStringLiteral("db2.example.com"));
        // A mended row has 6543 and a fine one its own number. An empty port field is stored as no
        // value at all, not as 0 and not as the default.
        const std::optional<int> expectedPort =
            !problem.isEmpty() ? std::optional<int>(6543)
                               : (port.isEmpty() ? std::nullopt : std::optional<int>(port.toInt()));
        QCOMPARE(fields.port, expectedPort);
    }

    void aStoredPortOutOfRangeStaysAsItWasReadBack() {
        Connection* c = stored(ConnectionKind::postgres, QStringLiteral("Old"),
                               QStringLiteral(R"({"host":"db1.example.com","port":70000})"));
        ConnectionEditorSheet* sheet = open(c, ConnectionKind::postgres);
        QWidget* row = fieldOf(sheet, QStringLiteral("Host"));
        // The same 70000 that is refused when typed is shown here without a complaint, because it
        // was read from the store and not changed. Saving must leave it untouched, so that editing
        // another value of an old connection isn't blocked.
        QCOMPARE(row->findChild<QLineEdit*>(QStringLiteral("port"))->text(), QStringLiteral("70000"));
        QVERIFY(!row->findChild<QLabel*>(QStringLiteral("hostProblem"))->isVisible());
        QVERIFY(sheet->confirmButton()->isEnabled());
        QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
        QCOMPARE(c->fields().port, 70000);
    }

    // Names lose bidirectional controls, line breaks and NUL on save and are cut at 200
    // characters, pasted into the name field as a person would.
    void namesLoseControlsAndAreCutOnSave_data() {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("saved");
        QTest::newRow("right-to-left override") << QStringLiteral("abc\u202Egnp.exe") << QStringLiteral("abcgnp.exe");
        // The controls are taken out wherever they stand, at the start, between letters and at the
        // end, and the letters close up around them.
        QTest::newRow("isolates and marks")
            << QStringLiteral("\u2066a\u2069\u200Eb\u200F\u061Cc\u202Ad\u202C") << QStringLiteral("abcd");
        // Line breaks are removed and not turned into blanks, so the words run together.
        QTest::newRow("line breaks and NUL")
            << QStringLiteral("one\ntwo\r\nthree\u2028four") + QChar(0) + QStringLiteral("five")
            << QStringLiteral("onetwothreefourfive");
        QTest::newRow("long") << QString(10000, QLatin1Char('n')) << QString(200, QLatin1Char('n'));
        // Cut between characters, never inside a surrogate pair.
        const QString astral = QString::fromUcs4(U"\U0001F600");
        QTest::newRow("long astral") << astral.repeated(300) << astral.repeated(200);
    }

    void namesLoseControlsAndAreCutOnSave() {
        QFETCH(QString, pasted);
        QFETCH(QString, saved);
        ConnectionEditorSheet* sheet = open(nullptr, ConnectionKind::postgres);
        QApplication::clipboard()->setText(pasted);
        sheet->iconRow()->nameField()->setFocus();
        // Pasting brings in characters that could not be typed into the field, such as a line
        // break or a NUL.
        sheet->iconRow()->nameField()->paste();
        QVERIFY(sheet->confirmButton()->isEnabled());
        QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
        const QList<Connection*> connections = context_->fetch<Connection>();
        QCOMPARE(connections.size(), 1);
        // The name is read from the stored connection, because the cleaning is expected on save;
        // the text in the field before that isn't checked.
        QCOMPARE(connections.first()->name(), saved);

        // Nothing but controls is no name.
        ConnectionEditorSheet* other = open(nullptr, ConnectionKind::postgres);
        QApplication::clipboard()->setText(QStringLiteral("\u202E\n\u2066"));
        other->iconRow()->nameField()->paste();
        // What is left after cleaning decides, so a field that holds only controls counts as
        // empty, although its text is not.
        QVERIFY(!other->confirmButton()->isEnabled());
    }

    void aStoredConnectionShowsEveryValue() {
        auto* tag = new Tag(QStringLiteral("prod"), 2);
        context_->insert(tag);
        auto* workspace = new Workspace(QUuid::createUuid(), QStringLiteral("Billing team"), false, 1);
        context_->insert(workspace);
        Connection* c = stored(ConnectionKind::postgres, QStringLiteral("Prod billing"),
                               QStringLiteral(R"({"host":"db1.example.com","port":5433,"database":"billing",)"
                                              R"("databaseTLS":"verify-full","tlsCACertificatePath":"/ca.pem",)"
                                              R"("tlsClientCertificatePath":"/c.pem","tlsClientKeyPath":"/k.pem"})"));
        c->setWorkspace(workspace);
        c->setTags({tag});
        c->setAccessModeRaw(QStringLiteral("agentsReadOnly"));
        // stored() has already saved the connection, but the workspace, the tag and the access
        // mode were set after that and need a save of their own.
        QVERIFY(!context_->save());

        ConnectionEditorSheet* sheet = open(c, ConnectionKind::postgres);
        QCOMPARE(sheet->iconRow()->nameField()->text(), QStringLiteral("Prod billing"));
        QCOMPARE(qobject_cast<QComboBox*>(fieldOf(sheet, QStringLiteral("Workspace")))->currentText(),
                 QStringLiteral("Billing team"));
        QCOMPARE(qobject_cast<TagPicker*>(fieldOf(sheet, QStringLiteral("Tags")))->selected(), QSet<QUuid>{tag->id()});
        QCOMPARE(in<QComboBox>(sheet, QStringLiteral("Access"))->currentText(), QStringLiteral("Agents read-only"));
        QWidget* hostRow = fieldOf(sheet, QStringLiteral("Host"));
        QCOMPARE(hostRow->findChild<QLineEdit*>(QStringLiteral("host"))->text(), QStringLiteral("db1.example.com"));
        QCOMPARE(hostRow->findChild<QLineEdit*>(QStringLiteral("port"))->text(), QStringLiteral("5433"));
        QCOMPARE(in<QLineEdit>(sheet, QStringLiteral("Database"))->text(), QStringLiteral("billing"));
        QCOMPARE(in<QComboBox>(sheet, QStringLiteral("Encryption"))->currentText(), QStringLiteral("Verify"));
        // The link hasn't been clicked in this sheet, yet the area is open: a connection stored
        // with certificate paths shows them from the start.
        QCOMPARE(kindSection(sheet).mid(6),
                 (QStringList{"Hide Advanced", "CA Certificate", "Client Certificate", "Client Key"}));
        QCOMPARE(in<QLineEdit>(sheet, QStringLiteral("CA Certificate"))->text(), QStringLiteral("/ca.pem"));
        QCOMPARE(in<QLineEdit>(sheet, QStringLiteral("Client Certificate"))->text(), QStringLiteral("/c.pem"));
        QCOMPARE(in<QLineEdit>(sheet, QStringLiteral("Client Key"))->text(), QStringLiteral("/k.pem"));
    }
};

ORVEL_QTEST_ENTRY(connect_editor_sheet) {
    // Comes first, so that the stores made by init() and whatever else uses the home folder end up
    // in the one made for the test.
    orveltest::isolateHome();
    // A build whose core lacks the DuckDB driver, asked before anything else asks.
    SQLDriverNames::installProcessProvider([] { return ::strdup("postgres,mysql,sqlite"); });
    // Qt chooses its platform plugin when the application object is built, so the variable must be
    // set before that. A platform chosen from outside is left alone, which allows the tests to be
    // watched on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TstConnectionEditor t;
    // The result is kept so that the test home can be cleaned up before returning, after failed
    // tests as well.
    const int rc = QTest::qExec(&t, argc, argv);
    orveltest::cleanupHome();
    return rc;
}

}  // namespace tst_connection_editor

#include "tst_connection_editor.moc"
