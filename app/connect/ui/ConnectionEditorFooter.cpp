/*
 * Builds the button row of the connection editor and shows a test's outcome in dialogs over the
 * window. Clicks ask the form or the runner to act; the form's change signals then lead to
 * refresh(), showResult() or showTrustPrompt(), which read the current state again instead of
 * keeping a copy. The alert and the trust prompt delete themselves on close, so they are held in
 * guarded pointers. Closing the alert is written back to the form, while the prompt's answers go
 * to the runner.
 */
#include "connect/ui/ConnectionEditorFooter.h"

#include "connect/forms/ConnectionForm.h"
#include "connect/engines/ConnectionTestRunner.h"
#include "connect/ui/ConnectionFormBinding.h"
#include "connect/ui/ConnectionKindFields.h"
#include "security/ui/TrustSheet.h"
#include "widgets/ui/UiStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

ConnectionEditorFooter::ConnectionEditorFooter(ConnectionForm* form, ConnectionTestRunner* runner, QWidget* parent)
    : QWidget(parent), form_(form), runner_(runner) {
    setObjectName(QStringLiteral("connectionEditorFooter"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 16, 0, 0);
    row->setSpacing(8);

    test_ = new QPushButton(QStringLiteral("Test Connection"), this);
    test_->setObjectName(QStringLiteral("testButton"));
    // An auto-default button in a dialog takes over Return while it has the focus. It is off for
    // all but the confirm button, so Return keeps its meaning.
    test_->setAutoDefault(false);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("testProgress"));
    // An empty range makes the bar a busy indicator, as a test has no measurable progress.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(16, 16);
    availability_ = ConnectionKindFields::noteLabel(QString(), UiStyle::tertiary(palette()), this);
    availability_->setObjectName(QStringLiteral("testAvailability"));
    availability_->setWordWrap(false);

    // A failed save says why; the sheet stays open with the edits.
    saveError_ = new QLabel(this);
    saveError_->setObjectName(QStringLiteral("saveError"));
    saveError_->setTextFormat(Qt::PlainText);
    saveError_->setWordWrap(true);
    UiStyle::setTextColor(saveError_, UiStyle::orange());
    saveError_->hide();
    ConnectionFormBinding::follow(form_, "saveError", saveError_, [this] {
        saveError_->setText(form_->saveError());
        // An empty error hides the label, so it takes no room in the row.
        saveError_->setVisible(!form_->saveError().isEmpty());
    });

    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    cancel_->setAutoDefault(false);
    confirm_ = new QPushButton(form_->confirmTitle(), this);
    confirm_->setObjectName(QStringLiteral("confirmButton"));
    confirm_->setDefault(true);
    // Stays null while editing, so each later use of open_ checks it first.
    if (!form_->editing()) {
        open_ = new QPushButton(buttonText(openTitle(form_->kind() == ConnectionKind::localFolder)), this);
        open_->setObjectName(QStringLiteral("openButton"));
        open_->setAutoDefault(false);
    }

    row->addWidget(test_);
    row->addWidget(progress_);
    row->addWidget(availability_);
    row->addWidget(saveError_, 1);
    row->addStretch(1);
    row->addWidget(cancel_);
    row->addWidget(confirm_);
    if (open_) row->addWidget(open_);

    // With the runner as context object, Qt drops the connection when the runner is destroyed and
    // a later click cannot reach it.
    connect(test_, &QPushButton::clicked, runner_, [this] { runner_->testConnection(); });
    connect(cancel_, &QPushButton::clicked, this, &ConnectionEditorFooter::cancelRequested);
    connect(confirm_, &QPushButton::clicked, form_, [this] {
        // Checked again at the click, because the enabled state is only as fresh as the last
        // refresh(), which runs on the few signals below.
        if (form_->canSave()) form_->save(false);
    });
    if (open_)
        connect(open_, &QPushButton::clicked, form_, [this] {
            if (form_->canSave()) form_->save(true);
        });
    for (auto signal : {&ConnectionForm::kindChanged, &ConnectionForm::nameChanged, &ConnectionForm::hostChanged,
                        &ConnectionForm::portChanged, &ConnectionForm::isTestingChanged})
        connect(form_, signal, this, &ConnectionEditorFooter::refresh);
    connect(form_, &ConnectionForm::isShowingTestResultChanged, this, &ConnectionEditorFooter::showResult);
    connect(form_, &ConnectionForm::trustPromptChanged, this, &ConnectionEditorFooter::showTrustPrompt);
    // Signals report changes only, so the first state has to be set by hand.
    refresh();
}

// "Add & Connect" becomes "Add && Connect", which the button draws with a single '&'.
QString ConnectionEditorFooter::buttonText(const QString& title) {
    // A button reads a lone '&' as the mark of its shortcut letter.
    return QString(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString ConnectionEditorFooter::openTitle(bool localFolder) {
    return localFolder ? QStringLiteral("Add & Reveal in File Manager") : QStringLiteral("Add & Connect");
}

void ConnectionEditorFooter::refresh() {
    const bool canTest = runner_->canTest();
    test_->setEnabled(canTest && !form_->isTesting());
    progress_->setVisible(form_->isTesting());
    // The bar and the note exclude each other: a running test shows the bar, an idle form that
    // cannot be tested shows the note, and an idle form that can be tested shows neither.
    availability_->setVisible(!form_->isTesting() && !canTest);
    if (!canTest) availability_->setText(ConnectionTestRunner::unavailableText(form_->kind()));
    confirm_->setText(form_->confirmTitle());
    confirm_->setEnabled(form_->canSave());
    if (open_) {
        // The kind of a new connection can change while the editor is open, and the title changes
        // with it.
        open_->setText(buttonText(openTitle(form_->kind() == ConnectionKind::localFolder)));
        open_->setEnabled(form_->canSave());
    }
}

void ConnectionEditorFooter::showResult() {
    if (!form_->isShowingTestResult()) {
        if (alert_) alert_->close();
        return;
    }
    // One alert at a time: a repeated signal leaves the box on screen as it is.
    if (alert_) return;
    const std::optional<ConnectionTestResult> result = form_->testResult();
    auto* box = new QMessageBox(window());
    box->setObjectName(QStringLiteral("testResultAlert"));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // A missing result gets the warning icon, like a failed one.
    box->setIcon(result && result->success ? QMessageBox::Information : QMessageBox::Warning);
    box->setWindowTitle(ConnectionTestRunner::alertTitle(result));
    // Server and path texts are shown as they are, never read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(ConnectionTestRunner::alertText(result));
    // As the only button it is also the box's escape button, so Escape and the close() above can
    // dismiss it.
    box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    QPointer<ConnectionForm> form(form_);
    connect(box, &QMessageBox::finished, form_, [form] {
        if (form) form->setIsShowingTestResult(false);
    });
    // The pointer turns null once the closed box is deleted, which lets the next result past the
    // check above.
    alert_ = box;
    // open() returns at once, so the outcome arrives through finished and not as a return value.
    box->open();
}

void ConnectionEditorFooter::showTrustPrompt() {
    const std::optional<TrustChallenge> challenge = form_->trustPrompt();
    if (!challenge) {
        // A prompt that is already hidden and only waits for its deletion is not closed a second
        // time.
        if (trust_ && trust_->isVisible()) trust_->close();
        return;
    }
    if (trust_) trust_->close();
    // A fresh prompt for every challenge, also for the same server again.
    const TrustChallengeItem item = TrustChallengeItem::make(*challenge);
    // The sheet belongs to the window and may outlive the runner, so its answers go through a
    // guarded pointer and are dropped once the runner is gone.
    QPointer<ConnectionTestRunner> runner(runner_);
    auto* sheet = new TrustSheet(item.challenge, std::nullopt, true, window());
    connect(sheet, &TrustSheet::trustOnceRequested, sheet, [runner] {
        if (runner) runner->trustOnce();
    });
    connect(sheet, &TrustSheet::trustAlwaysRequested, sheet, [runner] {
        if (runner) runner->trustAlways();
    });
    connect(sheet, &TrustSheet::cancelRequested, sheet, [runner] {
        if (runner) runner->declineTrust();
    });
    sheet->setObjectName(QStringLiteral("trustPrompt"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    trust_ = sheet;
    sheet->open();
}

#include "moc_ConnectionEditorFooter.cpp"
