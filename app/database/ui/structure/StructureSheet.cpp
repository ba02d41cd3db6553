#include "database/ui/structure/StructureSheet.h"

#include "common/threads/QueuedCall.h"
#include "database/ui/PaneStyle.h"
#include "widgets/ui/UiStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>

StructureSheet::StructureSheet(DatabaseTabModel& model, int width, bool fixedWidth, const QString& confirmTitle,
                               QWidget* parent)
    : QDialog(parent),
      model_(model),
      body_(new QVBoxLayout(this)),
      title_(UiStyle::plainLabel(QString())),
      cancel_(new QPushButton(QStringLiteral("Cancel"), this)),
      confirm_(new QPushButton(confirmTitle, this)) {
    setWindowModality(Qt::WindowModal);
    body_->setContentsMargins(16, 16, 16, 16);
    body_->setSpacing(12);
    body_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (fixedWidth) {
        setFixedWidth(width);
    } else {
        setMinimumWidth(width);
    }
    title_->setFont(UiStyle::font(13, QFont::DemiBold));
    title_->setWordWrap(true);
    body_->addWidget(title_);
    for (QPushButton* button : {cancel_, confirm_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void StructureSheet::setTitle(const QString& title) {
    title_->setText(title);
    setWindowTitle(title);
}

void StructureSheet::fitHeight() {
    queueCall(this, [this] {
        layout()->activate();
        const int h = layout()->totalHeightForWidth(width());
        if (h <= 0) return;
        setMinimumHeight(h);
        if (height() != h) resize(width(), h);
    });
}

void StructureSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    fitHeight();
}

void StructureSheet::addButtonRow() {
    // Height the sheet has beyond its content stays above the buttons, never between lines.
    body_->addStretch(1);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    row->addWidget(cancel_, 0, Qt::AlignVCenter);
    row->addWidget(confirm_, 0, Qt::AlignVCenter);
    body_->addLayout(row);
}

StatementText::StatementText(const QString& sql, QWidget* parent) : QTextEdit(parent) {
    setFont(PaneStyle::monospaced(11));
    QPalette pal = palette();
    pal.setColor(QPalette::Text, UiStyle::secondary(pal));
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);
    viewport()->setAutoFillBackground(false);
    setFrameShape(QFrame::NoFrame);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFocusPolicy(Qt::ClickFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document()->setDocumentMargin(0);
    // As wide as the sheet gives (a long statement wraps rather than widening the sheet), and as
    // tall as the wrapped text needs.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setText(sql);
}

void StatementText::setText(const QString& sql) {
    if (sql == text_) return;
    text_ = sql;
    heights_.clear();
    setPlainText(sql);
    updateGeometry();
}

void StatementText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) heights_.clear();
    QTextEdit::changeEvent(event);
}

int StatementText::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const int textWidth = std::max(1, width - m.left() - m.right());
    auto known = heights_.constFind(textWidth);
    if (known == heights_.cend()) {
        // Laid out apart from the shown document, which stays at the width it is shown at.
        QTextDocument measured;
        measured.setDefaultFont(font());
        measured.setDocumentMargin(document()->documentMargin());
        measured.setDefaultTextOption(document()->defaultTextOption());
        measured.setPlainText(text_);
        measured.setTextWidth(textWidth);
        // A sheet dragged wider asks at every width on the way; start again rather than grow.
        if (heights_.size() >= 32) heights_.clear();
        known = heights_.insert(textWidth, static_cast<int>(std::ceil(measured.size().height())));
    }
    return *known + m.top() + m.bottom();
}

// Layouts keep these hints, so they must not follow the width of the moment; the height at the
// width given comes from heightForWidth, which the sheets' layouts and the list ask for.
QSize StatementText::sizeHint() const { return {400, heightForWidth(400)}; }

QSize StatementText::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    return {0, fontMetrics().lineSpacing() + m.top() + m.bottom()};
}

QLabel* StructureSheet::noteLabel(const QString& text, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(UiStyle::font(11));
    label->setWordWrap(true);
    PaneStyle::setTextColor(label, color);
    return label;
}

#include "moc_StructureSheet.cpp"
