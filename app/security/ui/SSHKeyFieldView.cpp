/*
 * Edits one string, the key secret, through two stacked pages: a shortened path for a file
 * reference and a text editor for a pasted key. Buttons, typing and the file panel change the
 * secret through setSecret, which stores it, redraws through showSecret and then emits
 * secretChanged. showSecret picks the page from the secret and blocks the editor's signals while
 * it writes there, so a redraw is not taken for typing.
 */
#include "security/ui/SSHKeyFieldView.h"
#include "common/HomePaths.h"

#include "security/GrantedFoldersStore.h"
#include "security/KnownHosts.h"
#include "security/SSHKeyField.h"
#include "common/MonospaceFont.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

// One line of text, shortened in the middle to the width it gets.
class KeyPathLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Clears the tooltip as well, so a caller that wants one must set it after this call.
    void setFullText(const QString& text) {
        m_full = text;
        setToolTip({});
        elide();
    }
    QString fullText() const { return m_full; }

protected:
    // The shortened text depends on the width, so it is cut again from the full text at each
    // resize; widening the label brings characters back.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    // Cutting in the middle keeps the start of the path and the file name. The width is at least
    // 1, even before layout has given the label any.
    void elide() { setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, qMax(width(), 1))); }
    QString m_full;
};

namespace {

QFont keyFieldMonospace() {
    QFont font = monospaceFont();
    font.setPointSize(11);
    return font;
}

QLabel* keyFieldCaption(const QString& text, QWidget* parent) {
    auto* caption = new QLabel(text, parent);
    caption->setWordWrap(true);
    QFont font = caption->font();
    // Scales the widget's own font, so a 10 point font becomes 8.5 points.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    caption->setFont(font);
    caption->setForegroundRole(QPalette::PlaceholderText);
    return caption;
}

QPushButton* keyFieldSmallButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    QFont font = button->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    button->setFont(font);
    return button;
}

// A page of the field: a column aligned to the leading edge, 6 points between its rows.
QVBoxLayout* keyFieldColumn(QStackedWidget* pages) {
    auto* page = new QWidget(pages);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // The call order sets the page index: the file page is added first and gets 0, the paste page
    // gets 1. showSecret switches by these numbers.
    pages->addWidget(page);
    return column;
}

QHBoxLayout* keyFieldCaptionRow(QLabel* caption, QPushButton* button) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(caption, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(button, 0, Qt::AlignVCenter);
    return row;
}

}  // namespace

SSHKeyFieldView::SSHKeyFieldView(QWidget* parent) : QWidget(parent), m_home(realHomeFolder()) {
    m_pages = new QStackedWidget(this);

    QVBoxLayout* fileColumn = keyFieldColumn(m_pages);
    QWidget* filePage = fileColumn->parentWidget();
    m_path = new KeyPathLabel(filePage);
    m_path->setObjectName(QStringLiteral("keyPath"));
    m_path->setFont(keyFieldMonospace());
    m_path->setMinimumWidth(40);
    // With the Ignored policy the text has no say in the width. Otherwise the shortened text would
    // feed back into the size it was shortened to.
    m_path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_pasteInstead = keyFieldSmallButton(QStringLiteral("Paste a Key Instead"), filePage);
    m_pasteInstead->setObjectName(QStringLiteral("pasteKeyInstead"));
    fileColumn->addWidget(m_path);
    fileColumn->addLayout(keyFieldCaptionRow(
        keyFieldCaption(
            QStringLiteral("Read from this file when connecting. A matching -cert.pub beside it is sent too."),
            filePage),
        m_pasteInstead));
    fileColumn->addStretch(1);

    QVBoxLayout* pasteColumn = keyFieldColumn(m_pages);
    QWidget* pastePage = pasteColumn->parentWidget();
    m_editor = new QPlainTextEdit(pastePage);
    m_editor->setObjectName(QStringLiteral("keyText"));
    m_editor->setFont(keyFieldMonospace());
    m_editor->setFixedHeight(96);
    // Tab moves to the next control instead of putting a tab character into the key.
    m_editor->setTabChangesFocus(true);
    m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid palette(mid); border-radius: 5px; }"));
    m_useFile = keyFieldSmallButton(QStringLiteral("Use a Key File…"), pastePage);
    m_useFile->setObjectName(QStringLiteral("useKeyFile"));
    pasteColumn->addWidget(m_editor);
    pasteColumn->addLayout(keyFieldCaptionRow(
        keyFieldCaption(QStringLiteral("Paste the key, with its certificate line after it if you have one."),
                        pastePage),
        m_useFile));

    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->setLabelAlignment(Qt::AlignLeading | Qt::AlignTop);
    form->addRow(QStringLiteral("Private Key"), m_pages);

    // Setting an empty secret drops the file reference; the file itself is not touched.
    connect(m_pasteInstead, &QPushButton::clicked, this, [this] { setSecret(QString()); });
    connect(m_useFile, &QPushButton::clicked, this, &SSHKeyFieldView::chooseKeyFile);
    // Typed text goes through setSecret like any other change, so text that forms a file reference
    // switches the field to the file page.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_editor->toPlainText();
        if (text != m_secret) setSecret(text);
    });
    // Called directly because m_secret starts out empty, and setSecret with an empty string would
    // return before showing a page.
    showSecret();
}

bool SSHKeyFieldView::isFileMode() const { return SSHKeyField::isFileReference(m_secret); }

void SSHKeyFieldView::setSecret(const QString& secret) {
    // An unchanged secret emits nothing, which also ends the loop when a receiver of secretChanged
    // writes the same value back.
    if (secret == m_secret) return;
    m_secret = secret;
    showSecret();
    Q_EMIT secretChanged(m_secret);
}

// Changes the display alone: the secret keeps its full path and no signal goes out.
void SSHKeyFieldView::setHomeFolder(const QString& home) {
    m_home = home;
    showSecret();
}

QString SSHKeyFieldView::shownPath() const { return isFileMode() ? m_path->fullText() : QString(); }

void SSHKeyFieldView::showSecret() {
    if (isFileMode()) {
        const QString path = m_secret.mid(QStringView(SSHKeyField::fileReferencePrefix).size());
        QString shown = path;
        // An empty home folder is skipped, since replacing an empty string would insert "~"
        // between the characters.
        if (!m_home.isEmpty()) shown.replace(m_home, QStringLiteral("~"));
        m_path->setFullText(shown);
        // Must come after setFullText, which clears the tooltip. The tooltip carries the path with
        // the home folder written out.
        m_path->setToolTip(path);
        m_pages->setCurrentIndex(0);
        // The key text is not kept in a hidden editor.
        if (!m_editor->toPlainText().isEmpty()) {
            // Unblocked, clear() would report empty text, which differs from the reference, and
            // the textChanged handler would replace the secret with an empty one.
            const QSignalBlocker quiet(m_editor);
            m_editor->clear();
        }
        return;
    }
    m_path->setFullText(QString());
    m_path->setToolTip(QString());
    // After typing, the editor already holds the secret. Setting it again would move the cursor
    // and lose the undo history.
    if (m_editor->toPlainText() != m_secret) {
        // The editor may hold line ends in another form, such as "\r\n" read back as "\n".
        // Blocking keeps that form from being written back as if the user had typed it.
        const QSignalBlocker quiet(m_editor);
        m_editor->setPlainText(m_secret);
    }
    m_pages->setCurrentIndex(1);
}

void SSHKeyFieldView::chooseKeyFile() {
    QFileDialog panel(this,
                      QStringLiteral("Choose the private key. It stays where it is; Orvel reads it when connecting."));
    panel.setObjectName(QStringLiteral("keyFilePanel"));
    panel.setFileMode(QFileDialog::ExistingFile);
    // Dot files and dot folders are shown too, so a key under a hidden name can be picked.
    panel.setFilter(panel.filter() | QDir::Hidden);
    panel.setDirectory(realHomeFolder() + QStringLiteral("/.ssh"));
    if (panel.exec() != QDialog::Accepted) return;
    const QStringList chosen = panel.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty()) return;
    const QString reference = SSHKeyField::fileReference(chosen.first());
    // The path is taken back out of the reference, so the grant is checked and added for the same
    // path that the secret will name.
    const QString path = reference.mid(QStringView(SSHKeyField::fileReferencePrefix).size());
    // The variable is set inside the macOS app sandbox. A path that is already granted is not
    // added again.
    if (qEnvironmentVariableIsSet("APP_SANDBOX_CONTAINER_ID") && !GrantedFoldersStore::shared().isGranted(path))
        GrantedFoldersStore::shared().addFile(path);
    // Comes last, so receivers of secretChanged run after the grant has been added.
    setSecret(reference);
}

#include "moc_SSHKeyFieldView.cpp"
