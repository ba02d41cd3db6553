/*
 * Draws the commit panel from the tab model and the shared author settings, and sends what the
 * user does back to them. The constructor builds the widgets once; after that refresh() redraws
 * everything whenever one of the connected model signals fires or an author handler has changed a
 * setting. Handlers write to the model or the settings first and let the redraw follow, so the
 * widgets are never the source of a value. The button and the shortcut both end in startCommit(),
 * which passes the author to the model; the message and the amend switch are there already.
 */
#include "scm/ui/GitCommitPanel.h"

#include "common/prefs/DefaultsSuite.h"
#include "scm/GitTabModel.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>

#include <limits>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

// The author editor and the fallback in startCommit() read these keys, so renaming one would lose
// the name or email a user has already stored.
const QString kAuthorNameKey = QStringLiteral("gitAuthorName");
const QString kAuthorEmailKey = QStringLiteral("gitAuthorEmail");

// A key that was never set reads as empty text, so callers cannot tell it from one the user has
// cleared.
QString setting(const QString& key) { return appGroupDefaults().string(key).value_or(QString()); }

void dim(QWidget* w, const QColor& color) { UiStyle::setTextColor(w, color); }

}  // namespace

GitCommitPanel::GitCommitPanel(GitTabModel* model, QWidget* parent) : QWidget(parent), m_model(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);

    // The author line.
    m_line = new QWidget(this);
    auto* line = new QHBoxLayout(m_line);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    auto* person = new QLabel(m_line);
    person->setPixmap(SymbolCatalog::pixmap(QStringLiteral("person.crop.circle"), 11, UiStyle::secondary(palette()),
                                            devicePixelRatioF()));
    m_authorText = UiStyle::plainLabel(QString());
    m_authorText->setObjectName(QStringLiteral("gitAuthorLine"));
    m_authorText->setFont(UiStyle::font(11));
    dim(m_authorText, UiStyle::secondary(palette()));
    // Ignoring the label's own width keeps a long name and email from widening the column; the
    // label gets what the icon and the button leave.
    m_authorText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_change = new QPushButton(tr("Change…"), m_line);
    m_change->setFlat(true);
    m_change->setFont(UiStyle::font(11));
    line->addWidget(person);
    line->addWidget(m_authorText, 1);
    line->addSpacing(4);
    line->addWidget(m_change);
    column->addWidget(m_line);

    // The author editor.
    m_editor = new QWidget(this);
    auto* editor = new QHBoxLayout(m_editor);
    editor->setContentsMargins(0, 0, 0, 0);
    editor->setSpacing(6);
    m_name = new QLineEdit(m_editor);
    m_name->setPlaceholderText(tr("Author name"));
    m_email = new QLineEdit(m_editor);
    m_email->setPlaceholderText(tr("email"));
    m_done = new QPushButton(tr("Done"), m_editor);
    // The casts give the list one element type; with mixed pointer types the loop would not
    // compile.
    for (QWidget* w : {static_cast<QWidget*>(m_name), static_cast<QWidget*>(m_email), static_cast<QWidget*>(m_done)}) {
        w->setFont(UiStyle::font(11));
        editor->addWidget(w);
    }
    column->addWidget(m_editor);

    m_message = new QPlainTextEdit(this);
    m_message->setObjectName(QStringLiteral("gitCommitMessage"));
    m_message->setFont(UiStyle::font(12));
    m_message->setPlaceholderText(tr("Commit message"));
    m_message->setFixedHeight(96);
    // Tab moves on to the next control instead of putting a tab character into the message.
    m_message->setTabChangesFocus(true);
    column->addWidget(m_message);

    // The whole message wraps in the narrow panel: a cut one hides what to do about it.
    m_error = new ElidedLabel(QString(), UiStyle::font(10.5), UiStyle::red(), std::numeric_limits<int>::max(), this);
    m_error->setObjectName(QStringLiteral("gitActionError"));
    column->addWidget(m_error);

    auto* amendRow = new QHBoxLayout;
    m_staged = UiStyle::plainLabel(QString());
    m_staged->setFont(UiStyle::font(11));
    dim(m_staged, UiStyle::secondary(palette()));
    // Wraps whole in the narrow column rather than being cut.
    m_warning = new ElidedLabel(tr("Rewrites a pushed commit"), UiStyle::font(10.5), UiStyle::orange(),
                                std::numeric_limits<int>::max(), this);
    m_amend = new QCheckBox(tr("Amend"), this);
    m_amend->setFont(UiStyle::font(11));
    m_amend->setToolTip(
        tr("Fold the staged changes and this message into the last commit instead of adding a new one"));
    // Kept because refresh() replaces the tip with the reason while amending is refused, and needs
    // the normal text to put back.
    m_amendTip = m_amend->toolTip();
    amendRow->addWidget(m_staged);
    amendRow->addStretch(1);
    amendRow->addWidget(m_warning);
    amendRow->addWidget(m_amend);
    // The row has no parent until this call, which also makes the panel the parent of m_staged,
    // created without one above.
    column->addLayout(amendRow);

    m_commit = new QPushButton(this);
    m_commit->setObjectName(QStringLiteral("gitCommitButton"));
    m_commit->setDefault(true);
    m_commit->setToolTip(tr("Commit (Ctrl+Return)"));
    m_commit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(m_commit);

    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    // The shortcut works while the focus is anywhere inside this panel, the message editor
    // included, and leaves the same keys free for the rest of the window.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
        // The shortcut does not go through the button, so the rules refresh() puts into its
        // enabled state have to be asked for here.
        if (m_commit->isEnabled()) startCommit();
    });
    connect(m_commit, &QPushButton::clicked, this, &GitCommitPanel::startCommit);

    // The author in use is copied into the settings before the editor opens, because refresh()
    // fills the fields from the settings. Without the copy they would show an older override or
    // nothing. With no author both settings become empty.
    connect(m_change, &QPushButton::clicked, this, [this] {
        const std::optional<GitIdentity> author = m_model->commitAuthor();
        appGroupDefaults().setString(kAuthorNameKey, author ? author->name : QString());
        appGroupDefaults().setString(kAuthorEmailKey, author ? author->email : QString());
        m_editingAuthor = true;
        refresh();
    });
    connect(m_done, &QPushButton::clicked, this, [this] {
        // Nothing is left to save, since each keystroke has already been stored. If the model
        // still has no author, refresh() keeps the editor open and hides only this button.
        m_editingAuthor = false;
        refresh();
    });
    // textEdited fires for typing but not for setText(), so the writes in refresh() do not come
    // back here. The setting is stored before refresh() runs; the other way round, the field would
    // be set back to its old text.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) {
        appGroupDefaults().setString(kAuthorNameKey, text);
        refresh();
    });
    connect(m_email, &QLineEdit::textEdited, this, [this](const QString& text) {
        appGroupDefaults().setString(kAuthorEmailKey, text);
        refresh();
    });
    connect(m_message, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_message->toPlainText();
        // textChanged also fires when refresh() sets the text, and the comparison ends that round
        // trip.
        if (text != m_model->commitMessage()) m_model->editCommitMessage(text);
    });
    // The box shows the model's value; a click asks the model, which also fills an empty message.
    connect(m_amend, &QCheckBox::clicked, this, [this](bool on) {
        // By now the click has already flipped the box, so it is set back to the model's value
        // before the model is asked. If the model agrees, amendChanged redraws the box.
        // setChecked() does not emit clicked, so this handler is not entered again.
        m_amend->setChecked(m_model->amend());
        m_model->setAmend(on);
    });

    // The list takes one type from its elements, so a signal added here must have the same
    // signature as the others.
    for (auto signal :
         {&GitTabModel::entriesChanged, &GitTabModel::commitMessageChanged, &GitTabModel::amendChanged,
          &GitTabModel::actionErrorChanged, &GitTabModel::loadingChanged, &GitTabModel::upstreamChanged,
          &GitTabModel::aheadChanged, &GitTabModel::gitIdentityChanged, &GitTabModel::amendRefusedChanged})
        connect(m_model, signal, this, &GitCommitPanel::refresh);
    refresh();
}

// Amending wins over the count: with three files staged the title is still "Amend Last Commit".
QString GitCommitPanel::commitButtonTitle() const {
    if (m_model->amend()) return QStringLiteral("Amend Last Commit");
    const qsizetype staged = m_model->stagedEntries().size();
    if (staged == 0) return QStringLiteral("Commit");
    return QStringLiteral("Commit %1 File%2").arg(staged).arg(staged == 1 ? QString() : QStringLiteral("s"));
}

// Safe to repeat at any time, as it sets every widget from current values. Text fields are written
// only when they differ, because setting the text moves the cursor and this runs on each
// keystroke.
void GitCommitPanel::refresh() {
    const std::optional<GitIdentity> author = m_model->commitAuthor();
    // Without an author the editor is shown even though nobody pressed Change, and Done stays
    // hidden because there is no author line to return to.
    const bool showLine = author && !m_editingAuthor;
    m_line->setVisible(showLine);
    m_editor->setVisible(!showLine);
    m_done->setVisible(m_editingAuthor);
    if (author) {
        m_authorText->setText(author->name + QStringLiteral(" <") + author->email + u'>');
        m_authorText->setToolTip(UiStyle::plainToolTip(tr("From ") + author->source));
    }
    // Fields show the settings; text being typed is left where it is.
    const QString name = setting(kAuthorNameKey);
    const QString email = setting(kAuthorEmailKey);
    if (m_name->text() != name) m_name->setText(name);
    if (m_email->text() != email) m_email->setText(email);

    // The texts differ when the model changed the message itself, for instance when turning amend
    // on filled an empty one. The cursor then goes to the end so that typing continues after it.
    if (m_message->toPlainText() != m_model->commitMessage()) {
        m_message->setPlainText(m_model->commitMessage());
        m_message->moveCursor(QTextCursor::End);
    }
    const std::optional<QString>& error = m_model->actionError();
    m_error->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));

    const qsizetype staged = m_model->stagedEntries().size();
    m_staged->setText(tr("%1 staged").arg(staged));
    const QString upstream = m_model->upstream();
    // Zero commits ahead of a named upstream means the last commit is already there. With two
    // ahead, the last commit is still local and amending it rewrites nothing pushed.
    m_warning->setVisible(m_model->amend() && !upstream.isEmpty() && m_model->ahead() == 0);
    m_warning->setToolTip(UiStyle::plainToolTip(tr("The last commit is already on ") + upstream +
                                                tr("; amending it means the next push must rewrite history there.")));
    m_amend->setChecked(m_model->amend());
    // Not offered while git would refuse it (a merge in progress); the tip says why.
    const QString& refused = m_model->amendRefused();
    // A box that is already on stays enabled even when amending is refused, so the user can still
    // turn it off.
    m_amend->setEnabled(refused.isEmpty() || m_model->amend());
    m_amend->setToolTip(refused.isEmpty() ? m_amendTip : UiStyle::plainToolTip(refused));

    m_commit->setText(commitButtonTitle());
    const bool blank = m_model->commitMessage().trimmed().isEmpty();
    // A new commit needs both a message and a staged file: two staged files with a message of
    // spaces leave the button off. Amending needs neither, since it may change only one of them.
    // Loading blocks both.
    m_commit->setEnabled(!m_model->loading() && (m_model->amend() || (!blank && staged > 0)));
}

void GitCommitPanel::startCommit() {
    // The author as it stands when the button is pressed.
    const std::optional<GitIdentity> author = m_model->commitAuthor();
    // When the model names no author, the raw settings are passed on, and either may be empty.
    const QString name = author ? author->name : setting(kAuthorNameKey);
    const QString email = author ? author->email : setting(kAuthorEmailKey);
    m_model->commit(name, email);
}

#include "moc_GitCommitPanel.cpp"
