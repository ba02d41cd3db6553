/*
 * Builds the host and port, repository folder, credential and tunnel rows of a connection form,
 * and opens the sheets that create a credential or a tunnel. makeRow picks the builder, and the
 * ConnectionForm is the state the rows share: they write edits into it and follow its signals. A
 * row does not open a creation sheet itself but raises a flag on the form. presentCreationSheets
 * must already be connected to that form, since it answers the flag by opening the dialog. The new
 * record's id then goes back into the form, whose change signal updates the picker.
 */
#include "connect/ui/ConnectionPickers.h"

#include "connect/forms/ConnectionForm.h"
#include "connect/credentials/CredentialEditorModel.h"
#include "connect/credentials/CredentialSections.h"
#include "connect/ui/ConnectionFormBinding.h"
#include "connect/ui/EditorSheetFactories.h"
#include "library/records/KindFacts.h"
#include "library/records/SSHTunnel.h"
#include "library/store/ModelContext.h"
#include "widgets/ui/UiStyle.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace ConnectionPickers {

namespace {

// Styles a flat push button as a text link. The palette starts as a copy of the button's own, so
// only the text colour differs from the default.
QPushButton* linkButton(const QString& title, const QString& name, QWidget* parent) {
    auto* link = new QPushButton(title, parent);
    link->setObjectName(name);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setFont(UiStyle::font(11.5));
    QPalette palette = link->palette();
    palette.setColor(QPalette::ButtonText, UiStyle::accent(palette));
    link->setPalette(palette);
    return link;
}

// The layout made here must stay a QHBoxLayout: callers fetch it through box->layout() and
// static_cast it to set stretch.
QWidget* lineBox(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    return box;
}

// Calls `refresh` whenever the library's records change.
void followLibrary(ConnectionForm* form, QObject* receiver, const std::function<void()>& refresh) {
    // A form without a context gets no updates. With one, both signals run the same refresh, so a
    // change followed by a save runs it twice and it must be repeatable. The connections end with
    // the receiver, which lets the closures capture that widget.
    if (ModelContext* context = form->context()) {
        QObject::connect(context, &ModelContext::didChange, receiver, refresh);
        QObject::connect(context, &ModelContext::didSave, receiver, refresh);
    }
}

void fillTunnels(QComboBox* picker, ConnectionForm* form) {
    // Refilling moves the current index: clear() sets it to -1 and the first addItem() to 0.
    // Unblocked, index 0 would reach the handler in tunnelRow and wipe the form's tunnel on a mere
    // library refresh. The first entry carries no data, which is how that handler recognises
    // "None".
    const QSignalBlocker quiet(picker);
    picker->clear();
    picker->addItem(QStringLiteral("None (connect directly)"));
    for (const SSHTunnel* tunnel : form->tunnels()) picker->addItem(tunnelTitle(*tunnel), tunnel->id());
}

// Shows the form's tunnel without writing back to it. With tunnels A and B listed, B is index 2,
// no tunnel is index 0, and an id that is not listed gives -1, which leaves the picker blank while
// the form keeps its id.
void selectTunnel(QComboBox* picker, ConnectionForm* form) {
    // A tunnel that no longer exists matches no option.
    const int wanted = form->tunnelID() ? picker->findData(*form->tunnelID()) : 0;
    if (picker->currentIndex() == wanted) return;
    const QSignalBlocker quiet(picker);
    picker->setCurrentIndex(wanted);
}

// Opens one creation sheet for either kind of record; the flag's setter and the choose callback
// are what differ. It returns while the dialog is still open, so results arrive later through the
// callbacks.
void present(ConnectionForm* form, QWidget* sheet, const EditorSheetFactories::Factory& factory,
             void (ConnectionForm::*setFlag)(bool), const std::function<void(ConnectionForm*, const QUuid&)>& choose,
             const std::function<void(QDialog*)>& prepare = {}) {
    // The dialog's callback can outlive the form, so it checks this pointer before using it.
    QPointer<ConnectionForm> guard(form);
    QDialog* dialog = factory ? factory(form->context(), sheet,
                                        [guard, choose](const QUuid& id) {
                                            if (guard) choose(guard, id);
                                        })
                              : nullptr;
    // Without a dialog no finished signal will come to lower the flag, so it is lowered here. Left
    // raised, it would keep the form saying that a sheet is open.
    if (!dialog) {
        (form->*setFlag)(false);
        return;
    }
    // Runs before open(), so the sheet appears already filled in.
    if (prepare) prepare(dialog);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Accepting and rejecting both end in finished, so the flag falls either way and the sheet can
    // be requested again.
    QObject::connect(dialog, &QDialog::finished, form, [guard, setFlag] {
        if (guard) (guard->*setFlag)(false);
    });
    dialog->open();
}

}  // namespace

QString hostPlaceholder(ConnectionKind kind) { return QString::fromLatin1(kindFacts(kind).hostPlaceholder); }

QString tunnelTitle(const SSHTunnel& tunnel) {
    return tunnel.name().isEmpty() ? tunnel.displayAddress() : tunnel.name();
}

// Regroups the credentials for the given kind into the picker's own section type, keeping the
// order credentialSections returns.
QList<CredentialPicker::Section> pickerSections(ConnectionKind kind, const QList<Credential*>& credentials) {
    QList<CredentialPicker::Section> out;
    for (const CredentialSection& s : credentialSections(kind, credentials)) out.append({s.type, s.credentials});
    return out;
}

// Marks a field whose value cannot be saved, with the reason as its description.
void markField(QLineEdit* field, const QString& problem) {
    // An empty problem clears all three marks. The style sheet is replaced as a whole, so a field
    // passed here cannot keep another one of its own.
    field->setProperty("invalid", !problem.isEmpty());
    field->setAccessibleDescription(problem);
    field->setStyleSheet(problem.isEmpty()
                             ? QString()
                             : QStringLiteral("QLineEdit { border: 1px solid %1; }").arg(UiStyle::red().name()));
}

// Stacks the host and port line above a problem label that takes no room while there is nothing to
// report. The kind is read once, for the label, the placeholder and the default port, so a row
// belongs to the kind it was built for.
QWidget* hostPortRow(ConnectionForm* form, QWidget* parent) {
    auto* column = new QWidget(parent);
    column->setObjectName(QStringLiteral("hostPortRow"));
    auto* rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    QWidget* box = lineBox(column);
    auto* host = new QLineEdit(box);
    host->setAccessibleName(hostLabel(form->kind()));
    host->setPlaceholderText(hostPlaceholder(form->kind()));
    ConnectionFormBinding::bindText(host, form, "host");
    auto* port = new QLineEdit(box);
    port->setAccessibleName(QStringLiteral("Port"));
    port->setFixedWidth(62);
    // The default port is only a hint in the empty field; it is not entered as a value.
    if (const auto p = defaultPort(form->kind())) port->setPlaceholderText(QString::number(*p));
    ConnectionFormBinding::bindText(port, form, "port");
    box->layout()->addWidget(host);
    static_cast<QHBoxLayout*>(box->layout())->setStretchFactor(host, 1);
    box->layout()->addWidget(port);
    rows->addWidget(box);

    auto* problem = new QLabel(column);
    problem->setObjectName(QStringLiteral("hostProblem"));
    // Plain text keeps characters such as < in a message from being read as markup.
    problem->setTextFormat(Qt::PlainText);
    problem->setWordWrap(true);
    problem->setFont(UiStyle::font(11));
    UiStyle::setTextColor(problem, UiStyle::red());
    rows->addWidget(problem);
    // Each field is marked for its own problem, but the label has room for one message and the
    // host's wins. With both wrong, both borders turn red and the host's text shows; once the host
    // is corrected, the port's text takes its place.
    const auto show = [form, host, port, problem] {
        markField(host, form->hostProblem());
        markField(port, form->portProblem());
        const QString text = !form->hostProblem().isEmpty() ? form->hostProblem() : form->portProblem();
        problem->setText(text);
        problem->setVisible(!text.isEmpty());
    };
    ConnectionFormBinding::follow(form, "host", problem, show);
    ConnectionFormBinding::follow(form, "port", problem, show);

    // A pasted address is split at once; one typed key by key when the person is done with it.
    auto* previous = new QString(host->text());
    // Both handlers below share this string and run long after this function returns, so it lives
    // on the heap and is freed with the host field.
    QObject::connect(host, &QObject::destroyed, [previous] { delete previous; });
    QObject::connect(host, &QLineEdit::textEdited, form, [form, previous](const QString& text) {
        // One key adds at most one character, so growth of two or more counts as a paste. From
        // "db", typing to "db1" gives 3 > 3, false; pasting to "db.lan" gives 6 > 3, true. The
        // remembered text is then read from the form, because taking the address may have changed
        // the host. textEdited fires for user edits only, so a rewrite of the field by code does
        // not come back here.
        const bool pasted = text.size() > previous->size() + 1;
        if (pasted) form->takeHostAddress();
        *previous = form->host();
    });
    // Return or loss of focus ends the edit, which also covers text that grew too slowly to count
    // as pasted.
    QObject::connect(host, &QLineEdit::editingFinished, form, [form, previous] {
        form->takeHostAddress();
        *previous = form->host();
    });
    return column;
}

// Asks for a folder and fills in the path, plus the name if that is still empty. cleanPath drops a
// trailing slash first: "/home/me/Tool/" gives "Tool", where fileName() alone would give an empty
// string.
void chooseRepositoryFolder(ConnectionForm* form, QWidget* parent) {
    const QString message = form->kind() == ConnectionKind::svnWorkingCopy
                                ? QStringLiteral("Choose a Subversion working copy (a folder you checked out).")
                                : QStringLiteral("Choose a local Git repository folder.");
    const auto path = chooseFile(parent, {message, true, false});
    // A cancelled panel or an empty path leaves both name and path as they were.
    if (!path || path->isEmpty()) return;
    // The name first: the path's own reaction would otherwise name it after the whole path.
    if (form->name().isEmpty()) form->setName(QFileInfo(QDir::cleanPath(*path)).fileName());
    form->setPath(*path);
}

QWidget* repositoryFolderRow(ConnectionForm* form, QWidget* parent) {
    QWidget* box = lineBox(parent);
    box->setObjectName(QStringLiteral("repositoryFolderRow"));
    auto* field = new QLineEdit(box);
    field->setAccessibleName(form->kind() == ConnectionKind::svnWorkingCopy ? QStringLiteral("Working Copy")
                                                                            : QStringLiteral("Repository"));
    field->setPlaceholderText(QStringLiteral("~/Code/MyProject"));
    ConnectionFormBinding::bindText(field, form, "path");
    auto* choose = new QPushButton(QStringLiteral("Choose…"), box);
    choose->setObjectName(QStringLiteral("repositoryChoose"));
    // The window is looked up at click time, since the row may be placed in another window after
    // it is built.
    QObject::connect(choose, &QPushButton::clicked, box, [form, box] { chooseRepositoryFolder(form, box->window()); });
    box->layout()->addWidget(field);
    static_cast<QHBoxLayout*>(box->layout())->setStretchFactor(field, 1);
    box->layout()->addWidget(choose);
    return box;
}

// Joins the credential picker and the form in both directions: a choice sets the form's credential
// id, and a change of that id, such as after a new credential is saved, moves the picker.
QWidget* credentialRow(ConnectionForm* form, QWidget* parent) {
    QWidget* box = lineBox(parent);
    box->setObjectName(QStringLiteral("credentialRow"));
    // Without a credential editor nothing offers to make one.
    const bool offersNew = bool(EditorSheetFactories::credentialEditor());
    auto* picker = new CredentialPicker(form->credentialID(), pickerSections(form->kind(), form->credentials()),
                                        allowsAskWhenConnecting(form->kind()), askWhenConnectingID(), offersNew, box);
    QObject::connect(picker, &CredentialPicker::newCredentialRequested, form,
                     [form] { form->setIsCreatingCredential(true); });
    QObject::connect(picker, &CredentialPicker::selectionChanged, form,
                     [form](const CredentialPicker::Selection& id) { form->setCredentialID(id); });
    QObject::connect(form, &ConnectionForm::credentialIDChanged, picker,
                     [form, picker] { picker->setSelection(form->credentialID()); });
    // Sections are rebuilt from the form's current credentials, so records added or removed
    // elsewhere appear without rebuilding the row.
    followLibrary(form, picker,
                  [form, picker] { picker->setSections(pickerSections(form->kind(), form->credentials())); });
    QPushButton* create = linkButton(QStringLiteral("New Credential…"), QStringLiteral("newCredentialButton"), box);
    create->setVisible(bool(EditorSheetFactories::credentialEditor()));
    QObject::connect(create, &QPushButton::clicked, form, [form] { form->setIsCreatingCredential(true); });
    box->layout()->addWidget(picker);
    box->layout()->addWidget(create);
    static_cast<QHBoxLayout*>(box->layout())->addStretch(1);
    return box;
}

// The picker is filled and set to the form's tunnel before its change signal is connected, so
// building the row writes nothing to the form.
QWidget* tunnelRow(ConnectionForm* form, QWidget* parent) {
    QWidget* box = lineBox(parent);
    box->setObjectName(QStringLiteral("tunnelRow"));
    auto* picker = new QComboBox(box);
    picker->setObjectName(QStringLiteral("tunnelPicker"));
    picker->setAccessibleName(QStringLiteral("SSH Tunnel"));
    fillTunnels(picker, form);
    selectTunnel(picker, form);
    QObject::connect(picker, &QComboBox::currentIndexChanged, form, [form, picker](int index) {
        // A negative index means no entry is selected, which is not the same as choosing "None",
        // so the form's tunnel stays.
        if (index < 0) return;
        const QVariant id = picker->itemData(index);
        // Only the "None" entry has no data, and it becomes an empty optional.
        form->setTunnelID(id.isValid() ? std::optional<QUuid>(id.toUuid()) : std::nullopt);
    });
    QObject::connect(form, &ConnectionForm::tunnelIDChanged, picker, [form, picker] { selectTunnel(picker, form); });
    followLibrary(form, picker, [form, picker] {
        // The order matters: filling leaves the picker on "None", and selecting then restores the
        // form's tunnel.
        fillTunnels(picker, form);
        selectTunnel(picker, form);
    });
    QPushButton* create = linkButton(QStringLiteral("New Tunnel…"), QStringLiteral("newTunnelButton"), box);
    create->setVisible(bool(EditorSheetFactories::tunnelEditor()));
    QObject::connect(create, &QPushButton::clicked, form, [form] { form->setIsCreatingTunnel(true); });
    box->layout()->addWidget(picker);
    static_cast<QHBoxLayout*>(box->layout())->setStretchFactor(picker, 1);
    box->layout()->addWidget(create);
    return box;
}

// Builds the widget for the four controls this namespace handles. Any other control gets an empty
// widget, so the result is never null.
QWidget* makeRow(KindRow::Control control, ConnectionForm* form, QWidget* parent) {
    switch (control) {
    case KindRow::Control::hostPort:
        return hostPortRow(form, parent);
    case KindRow::Control::repositoryFolder:
        return repositoryFolderRow(form, parent);
    case KindRow::Control::credential:
        return credentialRow(form, parent);
    case KindRow::Control::tunnel:
        return tunnelRow(form, parent);
    default:
        return new QWidget(parent);
    }
}

// Connects the form's flags to the sheets. Call it once per form and sheet: a second call would
// add a second set of handlers, and each request would then open two dialogs.
void presentCreationSheets(ConnectionForm* form, QWidget* sheet) {
    // The login of a pasted address, for the credential sheet it opens; held only until then.
    auto offered = std::make_shared<std::optional<std::pair<QString, QString>>>();
    QObject::connect(form, &ConnectionForm::isCreatingCredentialChanged, sheet, [form, sheet, offered] {
        // The signal also comes when the flag is lowered, including by present() itself; only
        // raising it opens a sheet.
        if (!form->isCreatingCredential()) return;
        present(
            form, sheet, EditorSheetFactories::credentialEditor(), &ConnectionForm::setIsCreatingCredential,
            [](ConnectionForm* f, const QUuid& id) { f->setCredentialID(id); },
            [form, offered](QDialog* dialog) {
                // Takes the login out of the shared slot, so it fills one sheet only and the
                // password is not kept there for the next.
                const std::optional<std::pair<QString, QString>> login = std::exchange(*offered, std::nullopt);
                auto* model = dialog->findChild<CredentialEditorModel*>();
                // A dialog without this model still opens, just not prefilled.
                if (!model) return;
                // A new credential starts as the kind the connection takes (an access key for
                // DynamoDB and S3).
                const QList<CredentialType>& types = kindFacts(form->kind()).credentialTypes;
                // Applies only without an offered login. A kind that lists no types leaves the
                // model's own starting type.
                if (!login && !types.isEmpty()) model->setType(types.first());
                if (!login) return;
                // An offered login is a user name and password, so it sets that type whatever the
                // kind lists first.
                model->setType(CredentialType::usernamePassword);
                model->setIdentity(login->first);
                model->setSecret(login->second);
                const QString host = ConnectionForm::trimmedBlanks(form->host());
                model->setLabel(login->first.isEmpty() ? host : login->first + QLatin1Char('@') + host);
            });
        // Needed when the factory gave no dialog: the prepare step that empties the slot did not
        // run then.
        offered->reset();
    });
    QObject::connect(form, &ConnectionForm::loginOffered, sheet,
                     [form, offered](const QString& user, const QString& password) {
                         // A credential sheet already open keeps what the person typed there.
                         if (form->isCreatingCredential()) return;
                         *offered = std::make_pair(user, password);
                         // The login must be stored before this call, because the change handler
                         // above runs inside it and reads the slot. The reset afterwards drops the
                         // login if no sheet took it.
                         form->setIsCreatingCredential(true);
                         offered->reset();
                     });
    QObject::connect(form, &ConnectionForm::isCreatingTunnelChanged, sheet, [form, sheet] {
        if (!form->isCreatingTunnel()) return;
        // No prepare step is passed, so a tunnel sheet opens just as its factory made it.
        present(form, sheet, EditorSheetFactories::tunnelEditor(), &ConnectionForm::setIsCreatingTunnel,
                [](ConnectionForm* f, const QUuid& id) { f->setTunnelID(id); });
    });
}

}  // namespace ConnectionPickers
