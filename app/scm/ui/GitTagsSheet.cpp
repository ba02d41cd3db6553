/*
 * Lists the repository's tags and lets the user create, delete and push them, with the values
 * themselves held by the model. A field or button writes to the model, a signal comes back, and
 * refresh updates the fields, buttons and messages, while rebuild makes the rows anew and then
 * calls refresh. Deleting takes two steps: a row's button sets a request, and presentDelete asks
 * the question. The sheet itself remembers whether it started the push now running, which decides
 * if the outcome is announced.
 */
#include "scm/ui/GitTagsSheet.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/MonospaceFont.h"
#include "scm/GitTabModel.h"
#include "widgets/ui/text/PlaceholderText.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QFrame* tagsDivider(QWidget* parent) {
    auto* l = new QFrame(parent);
    l->setFrameShape(QFrame::HLine);
    l->setFrameShadow(QFrame::Plain);
    return l;
}

QLabel* tagPart(const QString& text, const QFont& font, const QColor& color) {
    QLabel* label = UiStyle::plainLabel(text);
    label->setFont(font);
    UiStyle::setTextColor(label, color);
    return label;
}

// The given size is scaled by 0.75 before it becomes a point size, so 11 gives 8.25 points and
// 10.5 gives 7.875. The floating-point setter keeps the fraction.
QFont tagsMono(qreal points) {
    QFont f = monospaceFont();
    f.setPointSizeF(points * 0.75);
    return f;
}

// Empty text counts as blank, as the loop then finds nothing. Only spaces and tabs are skipped, so
// a name with a leading space, such as " v1", is not blank.
bool blankTagName(const QString& text) {
    for (QChar c : text)
        if (c != u' ' && c != u'\t') return false;
    return true;
}

// A setting that is absent comes back as an empty string, so the caller cannot tell it from one
// stored empty.
QString taggerSetting(const char* key) {
    return appGroupDefaults().string(QString::fromLatin1(key)).value_or(QString());
}

}  // namespace

GitTagsSheet::GitTagsSheet(GitTabModel* model, QWidget* parent) : QWidget(parent), m_model(model) {
    GitTags& tags = m_model->tags();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 10, 10, 10);
    header->setSpacing(8);
    QFont headline = UiStyle::font(13, QFont::DemiBold);
    header->addWidget(tagPart(tr("Tags"), headline, palette().color(QPalette::WindowText)));
    m_tagging = tagPart(QString(), tagsMono(11), UiStyle::orange());
    m_tagging->setObjectName(QStringLiteral("gitTaggingLabel"));
    header->addWidget(m_tagging);
    header->addStretch(1);
    // What the last push came to: a push that succeeds says so, its failure shows below.
    m_pushStatus = tagPart(QString(), UiStyle::font(11), UiStyle::secondary(palette()));
    m_pushStatus->setObjectName(QStringLiteral("gitTagsPushStatus"));
    m_pushStatus->setVisible(false);
    header->addWidget(m_pushStatus);
    m_push = new QPushButton(tr("Push Tags"), this);
    m_push->setToolTip(tr("Push every local tag to origin"));
    // Push buttons in a dialog are auto-default in Qt, so one with the focus would take over the
    // Enter key. Turning that off here and on Create leaves Done as the default button.
    m_push->setAutoDefault(false);
    m_done = new QPushButton(tr("Done"), this);
    m_done->setDefault(true);
    header->addWidget(m_push);
    header->addWidget(m_done);
    column->addLayout(header);
    column->addWidget(tagsDivider(this));

    auto* form = new QHBoxLayout;
    form->setContentsMargins(10, 10, 10, 10);
    form->setSpacing(6);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("gitTagName"));
    m_name->setPlaceholderText(QStringLiteral("v1.0"));
    m_name->setAccessibleName(tr("Name"));
    m_name->setFixedWidth(140);
    m_message = new QLineEdit(this);
    m_message->setObjectName(QStringLiteral("gitTagMessage"));
    m_message->setPlaceholderText(tr("optional; a message makes the tag annotated"));
    m_message->setAccessibleName(tr("Message"));
    m_create = new QPushButton(tr("Create"), this);
    m_create->setAutoDefault(false);
    form->addWidget(m_name);
    form->addWidget(m_message, 1);
    form->addWidget(m_create);
    column->addLayout(form);

    m_errorRow = new QWidget(this);
    auto* errorRow = new QVBoxLayout(m_errorRow);
    errorRow->setContentsMargins(10, 0, 10, 6);
    m_error = new ElidedLabel(QString(), UiStyle::font(10.5), UiStyle::red(), 2, m_errorRow);
    m_error->setObjectName(QStringLiteral("gitTagsError"));
    // As tall as its text needs at the sheet's width, up to its two lines: a fixed height would
    // hold it to one.
    QSizePolicy fit(QSizePolicy::Ignored, QSizePolicy::Preferred);
    fit.setHeightForWidth(true);
    m_error->setSizePolicy(fit);
    errorRow->addWidget(m_error);
    column->addWidget(m_errorRow);
    column->addWidget(tagsDivider(this));

    m_stack = new QStackedWidget(this);
    m_placeholder = centeredPlaceholderText(tr("No tags yet."), m_stack);
    m_list = new QListView(m_stack);
    m_list->setObjectName(QStringLiteral("gitTagList"));
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFrameShape(QFrame::NoFrame);
    m_rows = new QStandardItemModel(this);
    m_list->setModel(m_rows);
    m_stack->addWidget(m_placeholder);
    m_stack->addWidget(m_list);
    column->addWidget(m_stack, 1);

    // The fields write the model as typed; the model's values come back without echo loops.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& t) { m_model->tags().setNewTagName(t); });
    connect(m_message, &QLineEdit::textEdited, this, [this](const QString& t) { m_model->tags().setNewTagMessage(t); });
    connect(m_push, &QPushButton::clicked, this, [this] {
        // Raised before the push starts, because pushTags may change syncing during the call and
        // so run refresh, which looks at this mark. If syncing is still on afterwards, the message
        // stays until refresh sees it end.
        m_pushing = true;
        m_pushStatus->setText(tr("Pushing tags to origin\u2026"));
        m_pushStatus->setVisible(true);
        m_model->tags().pushTags();
        // Refused before it started (a read-only connection says why below).
        if (!m_model->syncing()) {
            m_pushing = false;
            m_pushStatus->setVisible(false);
        }
    });
    connect(m_done, &QPushButton::clicked, this, [this] {
        // Clearing the flag makes the view that owns the dialog take it down, but with
        // deleteLater, so this object still exists for the next call. That call drops the chosen
        // commit, so it does not carry over to the next opening.
        m_model->tags().setShowTags(false);
        m_model->tags().setTagCommit(std::nullopt);
    });
    connect(m_create, &QPushButton::clicked, this, [this] {
        if (blankTagName(m_model->tags().newTagName())) return;
        // The tagger as it stands now: the tab's author, else the app's settings.
        const std::optional<GitIdentity> author = m_model->commitAuthor();
        m_model->tags().createTag(author ? author->name : taggerSetting("gitAuthorName"),
                                  author ? author->email : taggerSetting("gitAuthorEmail"));
    });
    for (auto signal : {&GitTags::tagCommitChanged, &GitTags::newTagNameChanged, &GitTags::newTagMessageChanged})
        connect(&tags, signal, this, &GitTagsSheet::refresh);
    for (auto signal : {&GitTabModel::syncingChanged, &GitTabModel::actionErrorChanged})
        connect(m_model, signal, this, &GitTagsSheet::refresh);
    // A new tag list goes to rebuild because the rows change; rebuild ends with refresh, so the
    // push button still follows whether the list is empty.
    connect(&tags, &GitTags::tagsChanged, this, &GitTagsSheet::rebuild);
    connect(&tags, &GitTags::confirmDeleteTagChanged, this, &GitTagsSheet::presentDelete);
    // Fills the sheet from what the model already holds; presentDelete then picks up a delete
    // request made before the connection above.
    rebuild();
    presentDelete();
}

QString GitTagsSheet::placeholder() const {
    return m_stack->currentWidget() == m_placeholder ? m_placeholder->text() : QString();
}

void GitTagsSheet::refresh() {
    const GitTags& tags = m_model->tags();
    m_tagging->setVisible(tags.tagCommit().has_value());
    // Shows the first seven characters of the hash, so 3f2a9c1d0b reads as 3f2a9c1.
    m_tagging->setText(tags.tagCommit() ? tr("tagging ") + tags.tagCommit()->left(7) : QString());
    // setText moves the cursor to the end, so writing back text just typed would disturb an edit
    // in the middle of the field. The comparison leaves the field alone unless the model's value
    // differs.
    if (m_name->text() != tags.newTagName()) m_name->setText(tags.newTagName());
    if (m_message->text() != tags.newTagMessage()) m_message->setText(tags.newTagMessage());
    m_create->setEnabled(!blankTagName(tags.newTagName()));
    m_push->setEnabled(!m_model->syncing() && !tags.tags().isEmpty());
    // Settles a push from this sheet once, when syncing is over; syncing started elsewhere leaves
    // m_pushing down and gets no message. With an error the status hides and the error row below
    // speaks instead.
    if (m_pushing && !m_model->syncing()) {
        m_pushing = false;
        const bool failed = m_model->actionError().has_value();
        m_pushStatus->setText(failed ? QString() : tr("Tags pushed to origin."));
        m_pushStatus->setVisible(!failed);
    }
    m_errorRow->setVisible(m_model->actionError().has_value());
    m_error->setText(m_model->actionError().value_or(QString()));
}

void GitTagsSheet::rebuild() {
    // Clearing resets the model, and the view then drops the row widgets it held for the old
    // indexes.
    m_rows->clear();
    const QList<GitEngine::Tag>& tags = m_model->tags().tags();
    for (const GitEngine::Tag& tag : tags) {
        auto* item = new QStandardItem;
        item->setData(tag.name, nameRole);
        item->setEditable(false);
        m_rows->appendRow(item);
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(10, 1, 10, 1);
        layout->setSpacing(8);
        QLabel* name = tagPart(tag.name, UiStyle::font(12), palette().color(QPalette::WindowText));
        name->setObjectName(QStringLiteral("gitTagRowName"));
        QLabel* hash = tagPart(tag.hash.left(7), tagsMono(10.5), UiStyle::orange());
        hash->setObjectName(QStringLiteral("gitTagRowHash"));
        QLabel* date = tagPart(tag.date, UiStyle::font(10.5), UiStyle::secondary(palette()));
        date->setObjectName(QStringLiteral("gitTagRowDate"));
        auto* trash = new QToolButton(row);
        trash->setObjectName(QStringLiteral("gitTagDelete"));
        trash->setAutoRaise(true);
        trash->setIcon(SymbolCatalog::icon(QStringLiteral("trash"), 12, UiStyle::secondary(palette())));
        trash->setToolTip(tr("Delete this tag"));
        // The name is captured by value, as the tag list can be replaced while the row is still
        // there. The click does not delete; it sets the request that presentDelete turns into a
        // question.
        connect(trash, &QToolButton::clicked, this,
                [this, name = tag.name] { m_model->tags().setConfirmDeleteTag(name); });
        layout->addWidget(name);
        layout->addWidget(hash);
        layout->addStretch(1);
        layout->addWidget(date);
        layout->addWidget(trash);
        // The view does not size an item by its index widget, so the height is copied from the
        // row. The width of 0 asks for no room of its own.
        item->setSizeHint(QSize(0, row->sizeHint().height()));
        // The item must be in the model by now, or its index would be invalid. The view takes
        // ownership of the row, which was made without a parent.
        m_list->setIndexWidget(item->index(), row);
    }
    m_stack->setCurrentWidget(tags.isEmpty() ? static_cast<QWidget*>(m_placeholder) : m_list);
    refresh();
}

// Keeps at most one question, in line with the model's request. The tag name identifies it: a
// repeated signal for the same tag keeps the box, another tag replaces it, and no request closes
// it.
void GitTagsSheet::presentDelete() {
    const std::optional<QString> name = m_model->tags().confirmDeleteTag();
    if (m_question) {
        if (name && m_question->property("tagName").toString() == *name) return;
        QMessageBox* old = m_question;
        // Done before close, whose finished signal would otherwise reset a request that may
        // already name another tag.
        m_question = nullptr;
        old->disconnect(this);
        old->close();
        old->deleteLater();
    }
    if (!name) return;
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Delete tag?"),
                                tr("Delete the tag ") + *name +
                                    tr("? A tag already pushed will come back on the next fetch unless it is also "
                                       "deleted on the remote."),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("gitDeleteTagQuestion"));
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    box->setProperty("tagName", *name);
    QPushButton* remove = box->addButton(tr("Delete"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("gitDeleteTagConfirm"));
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    m_question = box;
    // However it closes, the question is over; only "Delete" deletes, and only the tag asked about.
    connect(box, &QMessageBox::finished, this, [this, box, remove, tag = *name] {
        // The pointer is emptied before the request is reset, so a presentDelete call caused by
        // the reset finds neither box nor request and returns. The deletion comes last, with the
        // copied name.
        const bool confirmed = box->clickedButton() == remove;
        if (m_question == box) m_question = nullptr;
        box->deleteLater();
        m_model->tags().setConfirmDeleteTag(std::nullopt);
        if (confirmed) m_model->tags().deleteTag(tag);
    });
    box->open();
}

#include "moc_GitTagsSheet.cpp"
