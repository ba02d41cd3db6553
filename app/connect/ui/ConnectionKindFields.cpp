/*
 * Describes the fields of each connection kind as data and turns that data into widgets. rows()
 * gives the full list for a kind, visibleRows() drops those whose condition fails for the form's
 * present values, and addRows() builds and binds one control per remaining row. Conditions are
 * tested when the list is made and not watched afterwards, so the rows must be made again when a
 * value they depend on changes. The file and folder choosers write to the form, and the bound
 * fields pick the new path up from there.
 */
#include "connect/ui/ConnectionKindFields.h"
#include "connect/ui/ConnectionKindFieldsTesting.h"

#include "common/HomePaths.h"
#include "connect/forms/ConnectionForm.h"
#include "connect/credentials/CredentialSections.h"
#include "connect/ui/ConnectionFormBinding.h"
#include "connect/ui/ConnectionPickers.h"
#include "connect/ui/ConnectionSecurityRows.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <utility>

namespace {
// A function-local static, constructed at first use, so it is ready no matter when
// setFileChooser() is called.
ConnectionKindFieldsTesting::FileChooser& installedFileChooser() {
    static ConnectionKindFieldsTesting::FileChooser chooser;
    return chooser;
}
}  // namespace

namespace ConnectionKindFieldsTesting {
void setFileChooser(FileChooser chooser) { installedFileChooser() = std::move(chooser); }
}  // namespace ConnectionKindFieldsTesting

// Gives no value both on cancel and when the panel ends without a file name. An installed chooser
// replaces the whole panel, and its answer is passed on unchecked, which is why the callers test
// for an empty path as well.
std::optional<QString> chooseFile(QWidget* parent, const FileChoice& choice) {
    if (const auto& installed = installedFileChooser()) return installed(parent, choice);
    QFileDialog panel(parent, choice.message, dialogStartFolder());
    // Qt draws the panel itself with this option, in place of the desktop's own dialog.
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setWindowModality(Qt::WindowModal);
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    // Directory mode accepts a folder as the result; ExistingFile accepts one file that is already
    // there.
    panel.setFileMode(choice.folders ? QFileDialog::Directory : QFileDialog::ExistingFile);
    if (choice.folders) panel.setOption(QFileDialog::ShowDirsOnly);
    // AllDirs keeps folders listed whatever name filter applies, so a person can still walk
    // through them. Names starting with a dot appear only when the choice asks for hidden entries.
    QDir::Filters filter = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::AllDirs;
    if (choice.showsHidden) filter |= QDir::Hidden;
    panel.setFilter(filter);
    if (panel.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = panel.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty()) return std::nullopt;
    return files.first();
}

namespace ConnectionKindFields {

namespace {

using Control = KindRow::Control;

// The builders below leave `when` unset, and visibleRows() takes a row without a condition as
// shown in every state.
KindRow text(const QString& label, const char* property, const QString& placeholder, TechnicalInput input) {
    return {label, Control::text, property, placeholder, input};
}

KindRow labelled(const QString& label, Control control, const char* property = nullptr) {
    return {label, control, property};
}

KindRow note(const QString& text) { return {QString(), Control::note, nullptr, {}, TechnicalInput::freeText, text}; }

// As wide as the form's longer labels ("Authentication", "Root Prefix").
constexpr int toggleLabelWidth = 150;

KindRow advancedLink() { return {QString(), Control::advanced, "showAdvanced"}; }

// Used as the `when` of the rows behind the advanced link. The link itself carries no condition,
// or it would vanish together with them.
bool advancedShown(const ConnectionForm& f) { return f.showAdvanced(); }

// The field must be bound before it comes here, because the button's object name is made from the
// field's: a field bound to "path" gives "path.choose". The field then moves into the box, which
// owns both.
QWidget* fieldWithChooser(QLineEdit* field, const std::function<void(QWidget*)>& choose, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    field->setParent(box);
    auto* button = new QPushButton(QStringLiteral("Choose…"), box);
    button->setObjectName(field->objectName() + QStringLiteral(".choose"));
    // The window is looked up at the click, not at creation, when the box may not yet be inside
    // its final window.
    QObject::connect(button, &QPushButton::clicked, box, [box, choose] { choose(box->window()); });
    line->addWidget(field, 1);
    line->addWidget(button);
    return box;
}

}  // namespace

QString advancedTitle(bool showAdvanced) {
    return showAdvanced ? QStringLiteral("Hide Advanced") : QStringLiteral("Advanced…");
}

// Depends on the kind alone. Whatever varies with the form's values is stored in a row as a
// condition, so this list may hold rows that should not be on screen; visibleRows() sorts them
// out. The order here is the order in the form.
QList<KindRow> rows(ConnectionKind kind) {
    using namespace ConnectionSecurityRows;
    // Rows that several kinds share are made up front, so their labels and properties are the same
    // wherever they appear. A kind that does not use one simply leaves it out.
    const KindRow credential = labelled(QStringLiteral("Credential"), Control::credential, "credentialID");
    const KindRow tunnel = labelled(QStringLiteral("SSH Tunnel"), Control::tunnel, "tunnelID");
    const KindRow host = labelled(hostLabel(kind), Control::hostPort, "host");
    const KindRow region =
        text(QStringLiteral("Region"), "region", QStringLiteral("us-east-1"), TechnicalInput::identifier);
    const KindRow rootPrefix =
        text(QStringLiteral("Root Prefix"), "prefix", QStringLiteral("uploads/ (optional)"), TechnicalInput::path);
    QList<KindRow> r;
    // There is no default case: a kind without a branch ends with an empty list and so gets no
    // fields of its own.
    switch (kind) {
    case ConnectionKind::postgres:
    case ConnectionKind::mysql:
    case ConnectionKind::sqlServer:
    case ConnectionKind::oracle:
    case ConnectionKind::clickhouse:
        r << host
          << text(QStringLiteral("Database"), "database",
                  kind == ConnectionKind::oracle ? QStringLiteral("service name, e.g. XEPDB1")
                                                 : QStringLiteral("customer_portal"),
                  TechnicalInput::identifier);
        // SQL Server has several ways to sign in, so its own set of rows takes the place of the
        // plain credential row.
        if (kind == ConnectionKind::sqlServer)
            r << sqlServerSignInRows();
        else
            r << credential;
        r << tunnel << encryptionRows();
        break;
    case ConnectionKind::sqlite:
    case ConnectionKind::duckdb:
        r << labelled(QStringLiteral("Database File"), Control::databaseFile, "path");
        break;
    case ConnectionKind::athena:
        // The S3 output location is kept in the form's "endpoint" property, the same one that
        // DynamoDB, S3 and Azure show as Endpoint. A change to that property's meaning therefore
        // touches Athena too.
        r << credential << region
          << text(QStringLiteral("S3 Output Location"), "endpoint", QStringLiteral("s3://aws-athena-query-results-…/"),
                  TechnicalInput::url)
          << text(QStringLiteral("Database"), "database", QStringLiteral("default"), TechnicalInput::identifier);
        break;
    case ConnectionKind::dynamodb:
        r << credential << region
          << text(QStringLiteral("Endpoint"), "endpoint", QStringLiteral("optional, e.g. http://localhost:8000"),
                  TechnicalInput::url);
        break;
    case ConnectionKind::ssh:
        // The warning has a condition of its own and appears only while the form reports the
        // startup command as imported.
        r << host << credential << tunnel
          << text(QStringLiteral("Startup Command"), "startupCommand", QStringLiteral("optional, e.g. tmux attach"),
                  TechnicalInput::path)
          << KindRow{
                 QString(),
                 Control::warning,
                 "startupCommand",
                 {},
                 TechnicalInput::freeText,
                 QStringLiteral("Imported from a file: this command runs only after you accept it when you connect."),
                 [](const ConnectionForm& f) { return f.startupCommandImported(); }};
        break;
    case ConnectionKind::sftp:
    case ConnectionKind::ftp:
        // The two kinds share a branch but differ at three points. SFTP gives host, credential,
        // tunnel, path; FTP gives security, host, credential, path, passive mode and the plain FTP
        // warning row.
        if (kind == ConnectionKind::ftp) r << ftpSecurityRow();
        r << host << credential;
        if (kind == ConnectionKind::sftp) r << tunnel;
        r << text(QStringLiteral("Initial Path"), "path", QStringLiteral("/var/www/customer-api"),
                  TechnicalInput::path);
        if (kind == ConnectionKind::ftp)
            r << KindRow{QStringLiteral("Passive mode (PASV)"), Control::toggle, "passiveMode"} << plainFTPWarningRow();
        break;
    case ConnectionKind::webdav:
        // Security comes first here, as it does for FTP, and the plain HTTP warning row closes the
        // list.
        r << webdavSecurityRow() << host << credential
          << text(QStringLiteral("Base Path"), "path", QStringLiteral("/remote.php/dav/files/jorun (optional)"),
                  TechnicalInput::path)
          << plainHTTPWarningRow();
        break;
    case ConnectionKind::smb:
        r << host << credential
          << text(QStringLiteral("Share"), "share", QStringLiteral("Projects"), TechnicalInput::identifier)
          << text(QStringLiteral("Domain"), "domain", QStringLiteral("optional, e.g. WORKGROUP"),
                  TechnicalInput::identifier)
          << text(QStringLiteral("Initial Path"), "path", QStringLiteral("/Projects (optional)"), TechnicalInput::path)
          << note(QStringLiteral("SMB2 and SMB3 only. SMB1 is off by default on current systems."));
        break;
    case ConnectionKind::localFolder:
        r << labelled(QStringLiteral("Folder"), Control::folder, "path")
          << note(QStringLiteral("Opening a local folder reveals it in the file manager. To move files between it and "
                                 "a server, set it as a workspace's root folder: file tabs in that workspace open on "
                                 "it."));
        break;
    case ConnectionKind::s3: {
        KindRow endpoint = text(QStringLiteral("Endpoint"), "endpoint", QStringLiteral("Default (s3.amazonaws.com)"),
                                TechnicalInput::url);
        // The condition has to be set before the row is streamed into the list, since the list
        // takes a copy.
        endpoint.when = advancedShown;
        KindRow pathStyle{QStringLiteral("Path-style addressing (S3-compatible servers)"), Control::toggle,
                          "pathStyleAddressing"};
        pathStyle.when = advancedShown;
        r << credential << region
          << text(QStringLiteral("Bucket"), "bucket", QStringLiteral("customer-assets-production"),
                  TechnicalInput::identifier)
          << rootPrefix << advancedLink() << endpoint << pathStyle;
        break;
    }
    case ConnectionKind::azureBlob: {
        KindRow endpoint = text(QStringLiteral("Endpoint"), "endpoint",
                                QStringLiteral("Default (<account>.blob.core.windows.net)"), TechnicalInput::url);
        endpoint.when = advancedShown;
        // The explanation shares the endpoint's condition, so the two appear and disappear
        // together.
        KindRow azurite = note(QStringLiteral("Set an endpoint for Azurite or a sovereign cloud."));
        azurite.when = advancedShown;
        r << credential
          << text(QStringLiteral("Container"), "container", QStringLiteral("customer-assets"),
                  TechnicalInput::identifier)
          << rootPrefix << advancedLink() << endpoint << azurite;
        break;
    }
    case ConnectionKind::gitRepository:
        r << labelled(QStringLiteral("Repository"), Control::repositoryFolder, "path");
        break;
    case ConnectionKind::svnWorkingCopy:
        // The credential may stay empty for this kind; the note below it says what happens then.
        r << labelled(QStringLiteral("Working Copy"), Control::repositoryFolder, "path") << credential
          << note(QStringLiteral("Optional. Without one, Subversion uses the login it already remembers for this "
                                 "repository. Orvel passes the password to svn privately and asks svn not to store "
                                 "it."));
        break;
    }
    return r;
}

// Takes a snapshot of the form. For S3 with advanced hidden it gives five rows, ending with the
// advanced link; with advanced shown it gives seven, the endpoint and path-style rows being added.
QList<KindRow> visibleRows(const ConnectionForm& form) {
    QList<KindRow> shown;
    for (const KindRow& row : rows(form.kind()))
        if (!row.when || row.when(form)) shown.append(row);
    return shown;
}

// An invalid colour asks for the secondary text colour, so callers pass QColor() for an ordinary
// note.
QLabel* noteLabel(const QString& text, const QColor& color, QWidget* parent) {
    QLabel* note = UiStyle::plainLabel(text);
    note->setParent(parent);
    note->setWordWrap(true);
    note->setFont(UiStyle::font(11));
    setNoteColor(note, color);
    return note;
}

void setNoteColor(QLabel* note, const QColor& color) {
    // The secondary colour is worked out from the note's own palette at this moment, so it is a
    // fixed colour from then on.
    UiStyle::setTextColor(note, color.isValid() ? color : UiStyle::secondary(note->palette()));
}

QColor noteColor(const QLabel* note) { return note->palette().color(QPalette::WindowText); }

// An empty name is filled from the file without its last suffix: "shop.v2.sqlite" becomes
// "shop.v2". A name that is already there is kept. The path is stored just as the chooser returned
// it.
void chooseDatabaseFile(ConnectionForm* form, QWidget* parent) {
    const auto path =
        chooseFile(parent, {QStringLiteral("Choose a ") + displayName(form->kind()) + QStringLiteral(" database file."),
                            false, false});
    if (!path || path->isEmpty()) return;
    // The name first: the path's own reaction would otherwise fill the name with the whole file name.
    if (form->name().isEmpty()) form->setName(QFileInfo(*path).completeBaseName());
    form->setPath(*path);
}

void chooseFolder(ConnectionForm* form, QWidget* parent) {
    const auto path = chooseFile(parent, {QStringLiteral("Choose a folder on this computer."), true, false});
    if (!path || path->isEmpty()) return;
    // A trailing slash would leave fileName() empty, so the path is cleaned first: "/srv/site/"
    // gives "site". For the root folder the result is still empty and the name stays blank.
    if (form->name().isEmpty()) form->setName(QFileInfo(QDir::cleanPath(*path)).fileName());
    // The name above comes from the full path; only the stored path goes through abbreviatingHome.
    form->setPath(abbreviatingHome(*path));
}

// Appends to whatever the layout already holds and does not test `when`, so the caller passes a
// list that visibleRows() has filtered. A bound control takes its value from the form while it is
// being made, and its edits go back there.
void addRows(QFormLayout* layout, ConnectionForm* form, const QList<KindRow>& rows, QWidget* parent) {
    for (const KindRow& row : rows) {
        switch (row.control) {
        case Control::text: {
            auto* field =
                new FormTextRow(row.label, form->property(row.property).toString(), row.placeholder, row.input, parent);
            // Binding also sets the object name to the property's name. The field was made with
            // the form's text, so this first pull normally has nothing to change.
            ConnectionFormBinding::bindText(field, form, row.property);
            field->addTo(layout);
            break;
        }
        // These controls are made by ConnectionPickers, which gets the control type and the form;
        // only the label is added here.
        case Control::hostPort:
        case Control::credential:
        case Control::tunnel:
        case Control::repositoryFolder:
            layout->addRow(row.label, ConnectionPickers::makeRow(row.control, form, parent));
            break;
        // Bound to "path" directly rather than through row.property, because chooseDatabaseFile()
        // writes that same property, and this is how the chosen file reaches the field.
        case Control::databaseFile: {
            auto* field = new QLineEdit(parent);
            field->setAccessibleName(row.label);
            // The example suffix depends on the kind at the time the row is made.
            field->setPlaceholderText(form->kind() == ConnectionKind::duckdb
                                          ? QStringLiteral("/path/to/database.duckdb")
                                          : QStringLiteral("/path/to/database.sqlite"));
            ConnectionFormBinding::bindText(field, form, "path");
            layout->addRow(row.label, fieldWithChooser(
                                          field, [form](QWidget* w) { chooseDatabaseFile(form, w); }, parent));
            break;
        }
        // Built like the database file row but with chooseFolder(), which cleans the path for the
        // name and shortens the one it stores.
        case Control::folder: {
            auto* field = new QLineEdit(parent);
            field->setAccessibleName(row.label);
            field->setPlaceholderText(QStringLiteral("~/Developer/CustomerPortal"));
            ConnectionFormBinding::bindText(field, form, "path");
            layout->addRow(row.label, fieldWithChooser(
                                          field, [form](QWidget* w) { chooseFolder(form, w); }, parent));
            break;
        }
        case Control::note:
            (new FormNoteRow(noteLabel(row.text, QColor(), parent), parent))->addTo(layout);
            break;
        case Control::toggle: {
            // The box has no text of its own, so the accessible name is what a screen reader has
            // to announce.
            auto* box = new QCheckBox(parent);
            box->setAccessibleName(row.label);
            ConnectionFormBinding::bindBool(box, form, row.property);
            // A long label wraps in the label column instead of widening it, which squeezed
            // every field of the form.
            auto* label = new QLabel(row.label, parent);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            label->setMaximumWidth(toggleLabelWidth);
            // The buddy ties the separate label to the box, which a plain widget in the label
            // column does not do by itself.
            label->setBuddy(box);
            layout->addRow(label, box);
            break;
        }
        // The title is read once and not followed. It stays right because showAdvanced is part of
        // what decides the rows, so switching it leads to a new link with the other title.
        case Control::advanced: {
            auto* link = new QPushButton(advancedTitle(form->showAdvanced()), parent);
            link->setObjectName(QStringLiteral("advancedButton"));
            link->setFlat(true);
            link->setCursor(Qt::PointingHandCursor);
            link->setFont(UiStyle::font(11.5));
            QPalette palette = link->palette();
            // The palette is copied, changed in this one role and set back, so the link's other
            // colours stay as they were.
            palette.setColor(QPalette::ButtonText, UiStyle::accent(palette));
            link->setPalette(palette);
            QObject::connect(link, &QPushButton::clicked, form,
                             [form] { form->setShowAdvanced(!form->showAdvanced()); });
            // Held at the leading edge rather than stretched across the column.
            auto* box = new QWidget(parent);
            auto* line = new QHBoxLayout(box);
            line->setContentsMargins(0, 0, 0, 0);
            // Moves the link from the parent it was created with into the box, so it lives and
            // dies with its row.
            link->setParent(box);
            line->addWidget(link);
            line->addStretch(1);
            (new FormNoteRow(box, parent))->addTo(layout);
            break;
        }
        // Whether the warning applies was settled by the row's condition; from here on it is plain
        // text and does not react to the form.
        case Control::warning: {
            auto* box = new QWidget(parent);
            box->setObjectName(QStringLiteral("warning"));
            auto* line = new QHBoxLayout(box);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(4);
            auto* symbol = new QLabel(box);
            symbol->setObjectName(QStringLiteral("warningSymbol"));
            // Drawn for the screen's pixel ratio at this moment, so that the small symbol stays
            // sharp on dense displays.
            symbol->setPixmap(SymbolCatalog::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 11,
                                                    UiStyle::orange(), box->devicePixelRatioF()));
            // Aligned to the top, so the symbol stays beside the first line when the text wraps.
            line->addWidget(symbol, 0, Qt::AlignTop);
            line->addWidget(noteLabel(row.text, UiStyle::orange(), box), 1);
            (new FormNoteRow(box, parent))->addTo(layout);
            break;
        }
        // Help texts have no label, so they go in as a note row, while the security controls below
        // get the usual pair of label and field. Both come from the same factory.
        case Control::tlsHelp:
        case Control::sqlServerAuthHelp:
            (new FormNoteRow(ConnectionSecurityRows::makeControl(row, form, parent), parent))->addTo(layout);
            break;
        case Control::tlsPicker:
        case Control::certificate:
        case Control::sqlServerAuthPicker:
        case Control::webdavSecurity:
        case Control::ftpSecurity:
            layout->addRow(row.label, ConnectionSecurityRows::makeControl(row, form, parent));
            break;
        }
    }
}

}  // namespace ConnectionKindFields
