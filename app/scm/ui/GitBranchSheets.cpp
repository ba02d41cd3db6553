/*
 * Provides the form that names and creates a branch, and the two message boxes that ask before one
 * is deleted. The form keeps its text in the tab model: typing goes to the model, and the model's
 * change signal updates the field and the Create button. The deletion functions only build a box
 * and hand back its confirming button; showing it and acting on the answer is up to the caller.
 */
#include "scm/ui/GitBranchSheets.h"

#include "scm/GitTabModel.h"
#include "widgets/ui/UiStyle.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

// The model is not owned and must outlive the form. Neither button closes the form itself; they
// emit signals for whoever holds it.
GitNewBranchSheet::GitNewBranchSheet(GitTabModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("gitNewBranchForm"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    QLabel* headline = UiStyle::plainLabel(tr("New Branch"));
    headline->setFont(UiStyle::font(13, QFont::DemiBold));
    QLabel* about = UiStyle::plainLabel(tr("Created at the current commit and switched to. "
                                           "Uncommitted changes come along."));
    about->setWordWrap(true);
    about->setFont(UiStyle::font(12));
    UiStyle::setTextColor(about, UiStyle::secondary(palette()));
    stack->addWidget(headline);
    stack->addWidget(about);

    auto* form = new QFormLayout;
    name_ = new QLineEdit(model_->newBranchName(), this);
    name_->setObjectName(QStringLiteral("gitNewBranchName"));
    name_->setPlaceholderText(tr("feature/short-name"));
    form->addRow(tr("Name"), name_);
    stack->addLayout(form);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(tr("Cancel"), this);
    // An auto-default button in a dialog becomes the default when it gets the focus, which would
    // take that role from Create.
    cancel_->setAutoDefault(false);
    // The default button: Return in the name field presses it, and does nothing
    // while it is disabled.
    create_ = new QPushButton(tr("Create"), this);
    create_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(create_);
    stack->addLayout(buttons);

    // Tests the model's name with the same trimming as create, so the button is enabled just when
    // create would go ahead.
    const auto enable = [this] { create_->setEnabled(!trimmedName(model_->newBranchName()).isEmpty()); };
    // textEdited reports the user's typing but not setText, so writing the model's name back into
    // the field does not loop.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { model_->editNewBranchName(text); });
    connect(model_, &GitTabModel::newBranchNameChanged, this, [this, enable] {
        // Setting equal text would still move the cursor to the end, disturbing an edit in the
        // middle of the name.
        if (name_->text() != model_->newBranchName()) name_->setText(model_->newBranchName());
        enable();
    });
    // No change signal comes for the name the model already held, so the first state is set here.
    enable();
    connect(cancel_, &QPushButton::clicked, this, &GitNewBranchSheet::cancelled);
    connect(create_, &QPushButton::clicked, this, &GitNewBranchSheet::create);
}

// Strips spaces, tabs and Unicode space separators from both ends and leaves inner ones: two
// spaces, "a b" and a tab give b = 2, e = 5 and "a b". Text of blanks alone gives an empty string.
// Line breaks are not stripped.
QString GitNewBranchSheet::trimmedName(const QString& text) {
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && blank(text[b])) ++b;
    while (e > b && blank(text[e - 1])) --e;
    return text.mid(b, e - b);
}

void GitNewBranchSheet::create() {
    const QString name = trimmedName(model_->newBranchName());
    if (name.isEmpty()) return;
    // The sheet goes first; git's answer is the model's to report.
    Q_EMIT created();
    // Reads a member after the signal, so a receiver of created must not delete the form before
    // create returns.
    model_->createBranch(name);
}

namespace GitBranchDeletion {

namespace {

// The parent owns the box, and confirm must point to a valid variable because it is written
// unconditionally.
QMessageBox* question(const QString& title, const QString& message, const QString& confirmText, QWidget* parent,
                      QPushButton** confirm) {
    auto* box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::NoButton, parent);
    // Keeps a branch name containing markup characters from being shown as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* yes = box->addButton(confirmText, QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QObject::tr("Cancel"), QMessageBox::RejectRole);
    // Return and Escape both land on Cancel, so deleting takes a deliberate choice.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    *confirm = yes;
    return box;
}

}  // namespace

QMessageBox* deleteQuestion(const QString& name, QWidget* parent, QPushButton** confirm) {
    QMessageBox* box = question(QObject::tr("Delete branch?"), QObject::tr("Delete the branch ") + name + u'?',
                                QObject::tr("Delete"), parent, confirm);
    box->setObjectName(QStringLiteral("gitDeleteBranchQuestion"));
    return box;
}

// Words the question without checking any merge state. An empty currentBranch is replaced by a
// general phrase, so the sentence still reads whole.
QMessageBox* forceDeleteQuestion(const QString& name, const QString& currentBranch, QWidget* parent,
                                 QPushButton** confirm) {
    const QString into = currentBranch.isEmpty() ? QObject::tr("the current branch") : currentBranch;
    QMessageBox* box =
        question(QObject::tr("Branch not fully merged"),
                 QObject::tr("The branch ") + name + QObject::tr(" has commits that are not merged into ") + into +
                     QObject::tr(". Deleting it will lose them. This can't be undone."),
                 QObject::tr("Delete Anyway"), parent, confirm);
    box->setObjectName(QStringLiteral("gitForceDeleteBranchQuestion"));
    return box;
}

}  // namespace GitBranchDeletion

#include "moc_GitBranchSheets.cpp"
