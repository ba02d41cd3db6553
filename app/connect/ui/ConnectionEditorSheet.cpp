/*
 * Hosts the connection form in a window-modal dialog whose lower rows are rebuilt as the form
 * changes. The constructor creates and wires the parts; the first show calls appear(), which loads
 * the form, adds the fixed rows and builds the rest below them. After that, rebuildIfNeeded()
 * compares the form's shape() with the one last built, and refreshChrome() keeps title and confirm
 * state current. Rows from dynamicStart_ down belong to rebuild() and are replaced as a whole.
 * showEvent() and resizeEvent() keep the window placed as its size changes.
 */
#include "connect/ui/ConnectionEditorSheet.h"

#include "connect/engines/ConnectionTestRunner.h"
#include "connect/ui/ConnectionEditorFooter.h"
#include "connect/ui/ConnectionFormBinding.h"
#include "connect/ui/ConnectionPickers.h"
#include "connect/ui/ConnectionGeneralSection.h"
#include "library/records/Connection.h"
#include "connect/ui/ConnectionIconRow.h"
#include "telemetry/analytics/AnalyticsSeam.h"
#include "widgets/ui/EditorSheetChrome.h"
#include "widgets/ui/UiStyle.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QScreen>
#include <QTimer>

ConnectionEditorSheet::ConnectionEditorSheet(ModelContext* context, Connection* editing, ConnectionKind initialKind,
                                             const ConnectionForm::HandOver& handOver, QWidget* parent)
    : QDialog(parent),
      form_(new ConnectionForm(context, editing, initialKind, this)),
      context_(context),
      handOver_(handOver) {
    setObjectName(QStringLiteral("connectionEditor"));
    setWindowModality(Qt::WindowModal);
    // The form's requests are passed on as the sheet's own signals; only the dismissal is handled
    // here, by closing the dialog.
    connect(form_, &ConnectionForm::pendingKindConsumed, this, &ConnectionEditorSheet::pendingKindConsumed);
    connect(form_, &ConnectionForm::pendingWorkspaceConsumed, this, &ConnectionEditorSheet::pendingWorkspaceConsumed);
    connect(form_, &ConnectionForm::selectWorkspace, this, &ConnectionEditorSheet::selectWorkspace);
    connect(form_, &ConnectionForm::openRequested, this, &ConnectionEditorSheet::openRequested);
    connect(form_, &ConnectionForm::dismissRequested, this, &QDialog::accept);

    content_ = new QWidget;
    layout_ = new QFormLayout(content_);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setRowWrapPolicy(QFormLayout::DontWrapRows);
    layout_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    layout_->setLabelAlignment(Qt::AlignRight);

    ConnectionPickers::presentCreationSheets(form_, this);
    runner_ = new ConnectionTestRunner(form_);
    // Made before the chrome, which takes the finished footer in its constructor.
    footer_ = new ConnectionEditorFooter(form_, runner_);
    confirm_ = footer_->confirmButton();
    saveError_ = footer_->saveErrorLabel();
    connect(footer_, &ConnectionEditorFooter::cancelRequested, this, &QDialog::reject);

    chrome_ = new EditorSheetChrome(form_->title(), form_->confirmTitle(), !form_->canSave(), 500, 14, content_,
                                    footer_, this);
    // The chrome has cancel and confirm signals of its own beside the footer's buttons; both ways
    // lead to the same reject() and the same guarded save.
    connect(chrome_, &EditorSheetChrome::cancelRequested, this, &QDialog::reject);
    connect(chrome_, &EditorSheetChrome::confirmRequested, this, [this] {
        if (form_->canSave()) form_->save(false);
    });
    auto* frame = new QHBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(chrome_);
    // The sheet grows and shrinks with its rows, wrapped notes at their full height.
    frame->setSizeConstraint(QLayout::SetFixedSize);

    connect(form_, &ConnectionForm::kindChanged, this, &ConnectionEditorSheet::refreshChrome);
    connect(form_, &ConnectionForm::nameChanged, this, &ConnectionEditorSheet::refreshChrome);
    connect(form_, &ConnectionForm::hostChanged, this, &ConnectionEditorSheet::refreshChrome);
    connect(form_, &ConnectionForm::portChanged, this, &ConnectionEditorSheet::refreshChrome);
    // A property that decides which rows appear has to be both in this list and in shape().
    // Without its signal nothing looks for a change, and without its field the comparison finds
    // none.
    for (auto signal :
         {&ConnectionForm::kindChanged, &ConnectionForm::databaseTLSChanged, &ConnectionForm::sqlServerAuthChanged,
          &ConnectionForm::ftpSecurityChanged, &ConnectionForm::webdavUsesTLSChanged,
          &ConnectionForm::showAdvancedChanged, &ConnectionForm::tlsClientCertificatePathChanged})
        connect(form_, signal, this, &ConnectionEditorSheet::rebuildIfNeeded);
}

void ConnectionEditorSheet::showEvent(QShowEvent* event) {
    if (!appeared_) {
        // Set before the work, so a show event arriving during appear() cannot load the form and
        // add the fixed rows twice.
        appeared_ = true;
        appear();
        // Placed for the rows it holds now: the dialog was placed for the empty sheet, so the
        // grown one ran past the bottom of the screen.
        if (QLayout* frame = layout()) frame->activate();
        // A set WA_Moved means the dialog was given a place explicitly, which is left alone.
        // adjustPosition() moves the dialog and so sets the flag itself; it is cleared again to
        // keep the placing automatic.
        if (!testAttribute(Qt::WA_Moved)) {
            adjustPosition(parentWidget());
            setAttribute(Qt::WA_Moved, false);
        }
    }
    QDialog::showEvent(event);
}

void ConnectionEditorSheet::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Rows shown later ("Advanced…", a kind with more rows) grow it downwards: it moves up as far
    // as it needs to stay on the screen.
    const QScreen* shown = screen();
    // Before the dialog is visible its place is the business of showEvent().
    if (!isVisible() || !isWindow() || !shown) return;
    const QRect available = shown->availableGeometry();
    const QRect frame = frameGeometry();
    QPoint shift;
    // With a screen from 0 to 1079, a frame from 500 to 1179 moves up by 100. One from 50 to 1299
    // would move by 220 and start at -170, so the next line cuts the shift to -50: the top edge
    // wins and the bottom may run over.
    if (frame.bottom() > available.bottom()) shift.ry() = available.bottom() - frame.bottom();
    if (frame.top() + shift.y() < available.top()) shift.ry() = available.top() - frame.top();
    // The same sideways, where the left edge wins.
    if (frame.right() > available.right()) shift.rx() = available.right() - frame.right();
    if (frame.left() + shift.x() < available.left()) shift.rx() = available.left() - frame.left();
    if (!shift.isNull()) move(pos() + shift);
}

void ConnectionEditorSheet::appear() {
    // Loaded before any row exists, so the rows are built from the final values. Change signals
    // sent during the load find built_ still false and cause no rebuild.
    form_->load(handOver_);
    iconRow_ = ConnectionGeneralSection::addStaticRows(layout_, form_, context_, content_);
    // Marks the end of the fixed rows: with 3 of them the value is 3, and rebuild() leaves rows 0
    // to 2 alone.
    dynamicStart_ = layout_->rowCount();
    built_ = true;
    rebuild();
    refreshChrome();
    // Counts new connections only, and after the load, so the kind sent is the one shown.
    if (!form_->editing())
        AnalyticsSeam::shared()->send(QStringLiteral("ConnectionFormOpened"),
                                      {{QStringLiteral("ConnectionType"), storedForm(form_->kind())}});
    // Presence counts, an empty value too.
    if (qEnvironmentVariableIsSet("ORVEL_OPEN_ICON_PICKER")) {
        QPointer<ConnectionForm> form(form_);
        QTimer::singleShot(iconPickerDelayMs, form_, [form] {
            if (form) form->setIsShowingIconPicker(true);
        });
    }
}

// The certificate path enters only as blank or not. Typing on from "/a" to "/ab" therefore
// rebuilds nothing, while the first character and the removal of the last one do; spaces alone
// count as blank.
ConnectionEditorSheet::Shape ConnectionEditorSheet::shape() const {
    return {form_->kind(),
            form_->databaseTLS(),
            form_->sqlServerAuth(),
            form_->ftpSecurity(),
            form_->webdavUsesTLS(),
            form_->showAdvanced(),
            ConnectionForm::trimmedBlanks(form_->tlsClientCertificatePath()).isEmpty()};
}

void ConnectionEditorSheet::rebuildIfNeeded() {
    if (!built_ || shown_ == shape()) return;
    rebuild();
}

void ConnectionEditorSheet::rebuild() {
    ++rebuilds_;
    // The field being typed in is found again in the new rows by its bound property.
    QString focusedName;
    int cursor = -1;
    QList<QWidget*> old;
    // A row holds either a label with a field or one spanning widget, so all three roles are
    // asked.
    for (int row = layout_->rowCount() - 1; row >= dynamicStart_; --row) {
        for (QFormLayout::ItemRole role : {QFormLayout::LabelRole, QFormLayout::FieldRole, QFormLayout::SpanningRole})
            if (QLayoutItem* item = layout_->itemAt(row, role))
                if (QWidget* w = item->widget()) old.append(w);
    }
    // Read before the old rows are hidden, because hiding a focused widget moves the focus away.
    // Only line edits are remembered; focus on another kind of control is not restored.
    if (auto* focused = qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
        for (QWidget* w : old)
            if (w == focused || w->isAncestorOf(focused)) {
                focusedName = focused->objectName();
                cursor = focused->cursorPosition();
                break;
            }
    }
    // Taken out and deleted later: the control that caused the change may still be in its signal.
    while (layout_->rowCount() > dynamicStart_) {
        // takeRow() leaves the widgets alive, where removeRow() would delete them at once, and
        // hands its layout items to the caller.
        const QFormLayout::TakeRowResult taken = layout_->takeRow(layout_->rowCount() - 1);
        for (QLayoutItem* item : {taken.labelItem, taken.fieldItem}) {
            if (!item) continue;
            if (QWidget* w = item->widget()) {
                // Deletion waits for the event loop, and until then the old widget would still be
                // drawn among the new rows.
                w->hide();
                w->deleteLater();
            }
            // Frees the layout item only; the widget it wrapped goes by its own deleteLater().
            delete item;
        }
    }

    ConnectionGeneralSection::addAccessRows(layout_, form_, content_);
    layout_->addRow(ConnectionGeneralSection::sectionHeader(displayName(form_->kind()), content_));
    ConnectionKindFields::addRows(layout_, form_, ConnectionKindFields::visibleRows(*form_), content_);
    ConnectionGeneralSection::addAutomationSection(layout_, form_, content_);
    // Recorded once the rows stand, as the state that rebuildIfNeeded() compares with next time.
    shown_ = shape();
    // Shown now rather than on the next pass, so the restored focus can land.
    for (int row = dynamicStart_; row < layout_->rowCount(); ++row)
        for (QFormLayout::ItemRole role : {QFormLayout::LabelRole, QFormLayout::FieldRole, QFormLayout::SpanningRole})
            if (QLayoutItem* item = layout_->itemAt(row, role))
                if (QWidget* w = item->widget(); w && !w->testAttribute(Qt::WA_WState_ExplicitShowHide)) w->show();

    if (!focusedName.isEmpty()) {
        for (int row = dynamicStart_; row < layout_->rowCount(); ++row) {
            QLayoutItem* item = layout_->itemAt(row, QFormLayout::FieldRole);
            QWidget* w = item ? item->widget() : nullptr;
            if (!w) continue;
            // The named field may be the row's widget itself or sit inside a container. If the new
            // rows no longer have it, the loop ends and the focus stays where it is.
            auto* field =
                w->objectName() == focusedName ? qobject_cast<QLineEdit*>(w) : w->findChild<QLineEdit*>(focusedName);
            if (!field) continue;
            // QLineEdit selects its whole text on Tab or shortcut focus but not for this reason,
            // so the next key typed does not replace what is there.
            field->setFocus(Qt::OtherFocusReason);
            field->setCursorPosition(cursor);
            break;
        }
    }
    // Comes last, when the content has its final rows.
    chrome_->updateContentArea();
}

// Takes everything from the form anew, so it can be called at any time after construction and in
// any order with a rebuild.
void ConnectionEditorSheet::refreshChrome() {
    const QString title = form_->title();
    chrome_->titleLabel()->setText(title);
    setWindowTitle(title);
    chrome_->setConfirmDisabled(!form_->canSave());
}

#include "moc_ConnectionEditorSheet.cpp"
