/*
 * Lays out a window-modal sheet: a title, a column for content, and a Cancel and confirm pair. The
 * constructor places only the title, so content is added to body_ next and addButtonRow() comes
 * last, as it appends at the end. Each show fits the height to the wrapped text, and fitHeight()
 * does the same after later content changes.
 */
#include "database/ui/StructureSheet.h"

#include "widgets/ui/UiStyle.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

StructureSheet::StructureSheet(DatabaseTabModel& model, int width, bool fixedWidth, const QString& confirmTitle,
                               QWidget* parent)
    : QDialog(parent), model_(model), body_(new QVBoxLayout(this)), title_(UiStyle::plainLabel(QString())),
      cancel_(new QPushButton(QStringLiteral("Cancel"), this)), confirm_(new QPushButton(confirmTitle, this)) {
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
        // Push buttons in a QDialog are auto-default, so Enter in a text field could press one of
        // them; this turns that off.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void StructureSheet::setTitle(const QString& title) {
    title_->setText(title);
    setWindowTitle(title);
}

// Queued, so the measuring runs from the event loop after the current changes are done. Passing
// the sheet as context drops the call if the sheet is destroyed first.
void StructureSheet::fitHeight() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            layout()->activate();
            const int h = layout()->totalHeightForWidth(width());
            // The layout reports -1 when no item's height depends on its width; the size is then
            // left alone.
            if (h <= 0) return;
            // The minimum goes first so the sheet can shrink: with a minimum of 300 and h at 240,
            // resizing first would stop at 300.
            setMinimumHeight(h);
            if (height() != h) resize(width(), h);
        },
        Qt::QueuedConnection);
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

QLabel* StructureSheet::statementLabel(const QString& sql, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Plain text keeps characters such as < in the SQL from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(sql);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(UiStyle::font(11).pointSizeF());
    label->setFont(mono);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, UiStyle::secondary(pal));
    label->setPalette(pal);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    // As wide as the sheet gives (a long statement wraps rather than widening or being cut), and
    // as tall as the wrapped text needs.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

QLabel* StructureSheet::noteLabel(const QString& text, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(UiStyle::font(11));
    label->setWordWrap(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}
