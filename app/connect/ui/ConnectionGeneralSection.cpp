/*
 * Builds the form rows that do not depend on one kind's own fields, and binds each to the form.
 * Pickers are filled first and bound afterwards, because a binding looks up the current value as
 * soon as it is made. The access rows and the automation section read the kind once, while they
 * are being added, so they have to be made again when the kind changes. Notes and the temporary
 * grant's row follow the form after that through relays owned by their own widgets.
 */
#include "connect/ui/ConnectionGeneralSection.h"

#include "connect/forms/ConnectionForm.h"
#include "connect/ui/ConnectionFormBinding.h"
#include "connect/ui/ConnectionIconRow.h"
#include "connect/ui/ConnectionKindFields.h"
#include "library/records/ExecGrants.h"
#include "library/records/KindFacts.h"
#include "library/records/Workspace.h"
#include "widgets/ui/pickers/TagEditorSheet.h"
#include "widgets/ui/pickers/TagPicker.h"
#include "widgets/ui/UiStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>

namespace ConnectionGeneralSection {

// A kind missing from these lists cannot be picked for a new connection, because kindPicker takes
// its items from here and nowhere else.
QList<QPair<QString, QList<ConnectionKind>>> kindGroups() {
    using K = ConnectionKind;
    return {
        {QStringLiteral("Database"),
         {K::postgres, K::mysql, K::sqlServer, K::sqlite, K::oracle, K::clickhouse, K::athena, K::duckdb, K::dynamodb}},
        {QStringLiteral("Servers"), {K::ssh}},
        {QStringLiteral("Files"), {K::sftp, K::ftp, K::webdav, K::smb, K::localFolder}},
        {QStringLiteral("Cloud Storage"), {K::s3, K::azureBlob}},
        {QStringLiteral("Source Control"), {K::gitRepository, K::svnWorkingCopy}},
    };
}

// The suffix is a matter of text alone: kindPicker leaves an unavailable kind enabled, so it can
// still be chosen.
QString kindRowTitle(ConnectionKind kind) {
    if (availability(kind).isAvailable) return displayName(kind);
    return displayName(kind) + QLatin1Char(' ') + unavailableKindSuffix(kind);
}

QString accessNote(ConnectionAccessMode mode) {
    switch (mode) {
    case ConnectionAccessMode::readWrite:
        return QStringLiteral(
            "Statements, edits, uploads and deletes are allowed from the window and from automation.");
    case ConnectionAccessMode::agentsReadOnly:
        return QStringLiteral("Automation (the orvel CLI and AI agents over MCP) can only read: SELECTs, listings and "
                              "downloads. Anything that would change data is refused and logged. You can still write "
                              "from the window.");
    case ConnectionAccessMode::readOnly:
        return QStringLiteral("Nothing changes data through this connection. The Query tab refuses statements that "
                              "write, the grid does not save edits, the browser cannot upload, rename or delete, the "
                              "editor cannot save, and automation is refused too.");
    }
    // Reached only by a value outside the three modes. The switch has no default, so a compiler
    // can warn when a mode is added without a note.
    return QString();
}

// An empty result has a meaning for addAccessRows: the kind has a real choice of mode and gets the
// picker.
QString fixedAccessText(ConnectionKind kind) { return QString::fromUtf8(kindFacts(kind).fixedAccessNote); }

bool hasAutomationSection(ConnectionKind kind) { return kind == ConnectionKind::ssh || kind == ConnectionKind::sftp; }

QLabel* sectionHeader(const QString& text, QWidget* parent) {
    QLabel* header = UiStyle::plainLabel(text.toUpper());
    header->setParent(parent);
    header->setObjectName(QStringLiteral("sectionHeader"));
    header->setFont(UiStyle::font(10.5, QFont::DemiBold));
    header->setContentsMargins(0, 8, 0, 0);
    UiStyle::setTextColor(header, UiStyle::secondary(header->palette()));
    return header;
}

namespace {

// Group titles and kinds share one flat model. Titles carry no UserRole data, so looking up a kind
// cannot land on one, and the row numbers differ from the enum values: postgres is at row 1, below
// the title "Database".
QComboBox* kindPicker(ConnectionForm* form, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setAccessibleName(QStringLiteral("Type"));
    auto* model = new QStandardItemModel(combo);
    for (const auto& [title, kinds] : kindGroups()) {
        auto* header = new QStandardItem(title);
        // Group titles are shown, never chosen.
        header->setFlags(Qt::NoItemFlags);
        QFont bold = header->font();
        bold.setBold(true);
        header->setFont(bold);
        model->appendRow(header);
        for (ConnectionKind kind : kinds) {
            auto* item = new QStandardItem(kindRowTitle(kind));
            item->setData(int(kind), Qt::UserRole);
            model->appendRow(item);
        }
    }
    combo->setModel(model);
    // The model has to be in place by now, since bindChoice searches it for the form's kind
    // straight away.
    ConnectionFormBinding::bindChoice(
        combo, form, "kind", [form] { return int(form->kind()); }, [form](int v) { form->setKind(ConnectionKind(v)); });
    return combo;
}

// Bound by hand rather than with bindChoice, which carries ints, while a workspace is known by its
// QUuid, kept here as text. The list is read once, so a workspace added or renamed later does not
// show in this combo.
QComboBox* workspacePicker(ConnectionForm* form, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QStringLiteral("workspaceID"));
    combo->setAccessibleName(QStringLiteral("Workspace"));
    for (Workspace* w : form->workspaces()) combo->addItem(w->name(), w->id().toString());
    ConnectionFormBinding::follow(form, "workspaceID", combo, [combo, form] {
        const auto id = form->workspaceID();
        // With no workspace in the form, or one that is not in the list, the index is -1 and the
        // combo shows no selection. The form keeps its value.
        const int index = id ? combo->findData(id->toString()) : -1;
        const QSignalBlocker quiet(combo);
        combo->setCurrentIndex(index);
    });
    QObject::connect(combo, &QComboBox::activated, form, [combo, form](int index) {
        const QUuid id(combo->itemData(index).toString());
        if (!id.isNull()) form->setWorkspaceID(id);
    });
    return combo;
}

}  // namespace

// The Type row is left out when a connection is being edited, so the kind is chosen only at
// creation. The returned row gives the caller access to the icon button and the name field.
ConnectionIconRow* addStaticRows(QFormLayout* layout, ConnectionForm* form, ModelContext* context, QWidget* parent) {
    auto* nameRow = new ConnectionIconRow(form, parent);
    layout->addRow(QStringLiteral("Name"), nameRow);
    if (!form->editing()) layout->addRow(QStringLiteral("Type"), kindPicker(form, parent));
    layout->addRow(QStringLiteral("Workspace"), workspacePicker(form, parent));
    auto* tags = new TagPicker(context, parent);
    tags->setObjectName(QStringLiteral("tags"));
    tags->setAccessibleName(QStringLiteral("Tags"));
    // The comparison keeps the picker untouched when the change came from the picker itself.
    ConnectionFormBinding::follow(form, "selectedTagIDs", tags, [tags, form] {
        if (tags->selected() != form->selectedTagIDs()) tags->setSelected(form->selectedTagIDs());
    });
    QObject::connect(tags, &TagPicker::selectedChanged, form,
                     [form](const QSet<QUuid>& selected) { form->setSelectedTagIDs(selected); });
    layout->addRow(QStringLiteral("Tags"), tags);
    return nameRow;
}

// A kind with a fixed note gets text in place of the combo, and the form's accessMode is neither
// shown nor changed here.
void addAccessRows(QFormLayout* layout, ConnectionForm* form, QWidget* parent) {
    const QString fixed = fixedAccessText(form->kind());
    if (!fixed.isEmpty()) {
        QLabel* text = ConnectionKindFields::noteLabel(fixed, QColor(), parent);
        text->setObjectName(QStringLiteral("accessText"));
        layout->addRow(QStringLiteral("Access"), text);
        return;
    }
    auto* combo = new QComboBox(parent);
    combo->setAccessibleName(QStringLiteral("Access"));
    for (ConnectionAccessMode mode :
         {ConnectionAccessMode::readWrite, ConnectionAccessMode::agentsReadOnly, ConnectionAccessMode::readOnly})
        combo->addItem(title(mode), int(mode));
    ConnectionFormBinding::bindChoice(
        combo, form, "accessMode", [form] { return int(form->accessMode()); },
        [form](int v) { form->setAccessMode(ConnectionAccessMode(v)); });
    layout->addRow(QStringLiteral("Access"), combo);
    QLabel* note = ConnectionKindFields::noteLabel(QString(), QColor(), parent);
    note->setObjectName(QStringLiteral("accessNote"));
    // The label is created empty; the first pull, run inside follow, gives it its text.
    ConnectionFormBinding::follow(form, "accessMode", note,
                                  [note, form] { note->setText(accessNote(form->accessMode())); });
    (new FormNoteRow(note, parent))->addTo(layout);
}

void addAutomationSection(QFormLayout* layout, ConnectionForm* form, QWidget* parent) {
    if (!hasAutomationSection(form->kind())) return;
    layout->addRow(sectionHeader(QStringLiteral("Automation"), parent));
    auto* box = new QCheckBox(QStringLiteral("Allow automation to run commands"), parent);
    ConnectionFormBinding::bindBool(box, form, "automationExec");
    layout->addRow(QStringLiteral("Commands"), box);

    QLabel* note = ConnectionKindFields::noteLabel(QString(), QColor(), parent);
    note->setObjectName(QStringLiteral("execNote"));
    // Orange needs both conditions. With the switch on but an effective mode of readOnly, the note
    // keeps the secondary colour, because QColor() stands for that colour in setNoteColor.
    const auto refresh = [note, form] {
        note->setText(form->execNote());
        const bool warns = form->automationExec() && form->effectiveAccessMode() == ConnectionAccessMode::readWrite;
        ConnectionKindFields::setNoteColor(note, warns ? UiStyle::orange() : QColor());
    };
    // Each property gets its own relay, all owned by the note, so a change to any of the four
    // works out both text and colour again.
    for (const char* property : {"automationExec", "accessMode", "credentialID", "kind"})
        ConnectionFormBinding::follow(form, property, note, refresh);
    (new FormNoteRow(note, parent))->addTo(layout);

    // This check also guards the dereference of temporaryExecUntil() below, which needs a value.
    if (!form->editing() || !form->temporaryExecUntil()) return;
    auto* grant = new QWidget(parent);
    grant->setObjectName(QStringLiteral("temporaryExec"));
    auto* line = new QHBoxLayout(grant);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    // The wording is worked out once against the current time and is not refreshed while the row
    // stays on screen.
    QLabel* text = ConnectionKindFields::noteLabel(
        QStringLiteral("Also allowed ") +
            TemporaryGrants::untilText(*form->temporaryExecUntil(), QDateTime::currentDateTime()) +
            QStringLiteral(", from a request you approved in Automation Requests."),
        UiStyle::orange(), grant);
    auto* end = new QPushButton(QStringLiteral("End Now"), grant);
    end->setObjectName(QStringLiteral("endNow"));
    QObject::connect(end, &QPushButton::clicked, form, [form] { form->endTemporaryExec(); });
    line->addWidget(text, 1, Qt::AlignTop);
    line->addWidget(end, 0, Qt::AlignTop);
    auto* row = new FormNoteRow(grant, parent);
    // The row joins the layout before the follow below, whose first pull runs at once and may
    // already have to hide it there.
    row->addTo(layout);
    // Ending the grant takes the row away.
    ConnectionFormBinding::follow(form, "temporaryExecUntil", row, [layout, row, form] {
        // The row is hidden, not deleted, and nothing here shows it again. A later grant appears
        // once the section is made again, with fresh text.
        if (!form->temporaryExecUntil()) layout->setRowVisible(row, false);
    });
}

}  // namespace ConnectionGeneralSection
