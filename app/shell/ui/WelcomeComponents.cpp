/*
 * Draws and lays out the widgets that the welcome screens are assembled from. Those that depend on
 * the current step hold a WelcomeState, connect its stepChanged to their own follow() and call
 * follow() once at the end of construction, so they start in step. Clicks go to the state or out
 * as signals; the choice rows keep their value until an owner calls setOn or setSelected. Painted
 * colours are looked up at each paint, while child labels hold the colour they were given and have
 * to be tinted again when the palette changes.
 */
#include "shell/ui/WelcomeComponents.h"

#include "shell/ui/OrvelBanner.h"
#include "shell/ui/WelcomePalette.h"
#include "shell/welcome/WelcomeState.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

constexpr int rowPadding = 11;
constexpr int indicatorSide = 16;

// The title and detail of a tile or row.
void makeTextPair(QWidget* owner, const QString& title, const QString& detail, QLabel*& titleLabel,
                  QLabel*& detailLabel) {
    // Hands the new labels back through the two reference parameters; `owner` is their parent and
    // deletes them. A tile adds them to its layout, while the rows position them by hand in
    // resizeEvent.
    titleLabel = new QLabel(title, owner);
    // Plain text shows characters such as < and & as they are; by default QLabel would try to
    // detect rich text.
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setWordWrap(true);
    titleLabel->setFont(UiStyle::font(12.5, QFont::DemiBold));
    // Mouse events pass through the label, so a press on the words counts as a press on the row.
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    detailLabel = new QLabel(detail, owner);
    detailLabel->setTextFormat(Qt::PlainText);
    detailLabel->setWordWrap(true);
    detailLabel->setFont(UiStyle::font(11.5));
    detailLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void tintTextPair(const QWidget* owner, QLabel* title, QLabel* detail) {
    // The owner's palette decides between light and dark; the labels only receive the result. It
    // is fixed at this moment, so each owner calls this again on QEvent::PaletteChange.
    UiStyle::setTextColor(title, WelcomePalette::primaryText().of(owner));
    UiStyle::setTextColor(detail, WelcomePalette::secondaryText().of(owner));
}

// Lays the text pair out right of the indicator: x from `left`, within `width`, from `top`.
int placeTextPair(QLabel* title, QLabel* detail, int left, int top, int width) {
    // A narrow row can leave no room: a radio row 40 wide has 40 - 38 - 11 = -9 for its text,
    // which becomes 1 here.
    const int w = qMax(1, width);
    const int th = title->heightForWidth(w);
    const int dh = detail->heightForWidth(w);
    title->setGeometry(left, top, w, th);
    detail->setGeometry(left, top + th + 2, w, dh);
    return th + 2 + dh;
}

// Measures without moving anything, with the same clamp and the same gap of 2 as placeTextPair.
// The two have to agree, or a row would get a height that doesn't fit the text it then places.
int textPairHeight(const QLabel* title, const QLabel* detail, int width) {
    const int w = qMax(1, width);
    return title->heightForWidth(w) + 2 + detail->heightForWidth(w);
}

// Fills and outlines in one call; a fully transparent stroke means no pen at all. The brush and
// pen stay set on the painter afterwards, so later drawing must not count on earlier ones.
void strokeRounded(QPainter& p, const QRectF& r, qreal radius, const QColor& fill, const QColor& stroke) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(fill);
    if (stroke.alpha() == 0)
        p.setPen(Qt::NoPen);
    else
        p.setPen(QPen(stroke, 1));
    // A pen 1 wide is centred on its path, so the half-pixel inset keeps the line on whole pixels
    // inside `r`: for a width of 100 the path runs from 0.5 to 99.5 and the stroke covers 0 to
    // 100.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// Presents a WelcomeCheckRow to assistive technology as a check box. The row isn't a checkable
// button to Qt, so value and checked state are read from isOn() at each query.
class CheckRowAccessible : public QAccessibleWidget {
public:
    explicit CheckRowAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::CheckBox) {}
    QString text(QAccessible::Text t) const override {
        // The cast relies on welcomeAccessible creating this interface for that class name alone.
        const auto* row = static_cast<const WelcomeCheckRow*>(widget());
        if (t == QAccessible::Value) return row->isOn() ? QStringLiteral("On") : QStringLiteral("Off");
        // One element: the title and the detail are read together.
        if (t == QAccessible::Name)
            return row->titleLabel()->text() + QStringLiteral(", ") + row->detailLabel()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = static_cast<const WelcomeCheckRow*>(widget())->isOn();
        return s;
    }
};

class RadioRowAccessible : public QAccessibleWidget {
public:
    explicit RadioRowAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::RadioButton) {}
    QString text(QAccessible::Text t) const override {
        const auto* row = static_cast<const WelcomeRadioRow*>(widget());
        if (t == QAccessible::Name)
            return row->titleLabel()->text() + QStringLiteral(", ") + row->detailLabel()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selected = static_cast<const WelcomeRadioRow*>(widget())->isSelected();
        return s;
    }
};

// Qt calls this with an object's class name. The names are compared as strings, so renaming either
// row class means changing them here too; otherwise the row falls back to Qt's generic interface.
QAccessibleInterface* welcomeAccessible(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    if (className == QLatin1String("WelcomeCheckRow")) return new CheckRowAccessible(static_cast<QWidget*>(object));
    if (className == QLatin1String("WelcomeRadioRow")) return new RadioRowAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

void installAccessibility() {
    // A function-local static runs its initialiser once, however many rows are built, so the
    // factory is registered a single time. Both row constructors call this, so it is in place
    // before a row can be queried.
    static const bool done = [] {
        QAccessible::installFactory(welcomeAccessible);
        return true;
    }();
    Q_UNUSED(done);
}

}  // namespace

// ---- screen layout

WelcomeScreenLayout::WelcomeScreenLayout(const QString& title, const QString& subtitle,
                                         const std::optional<QString>& badge, QWidget* content, QWidget* parent)
    : QWidget(parent), content_(content) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    banner_ = new OrvelBanner(title, subtitle, badge, OrvelBanner::Size::compact, this);
    column->addWidget(banner_);
    padded_ = new QVBoxLayout;
    padded_->setContentsMargins(40, 22, 40, 0);
    if (content_) padded_->addWidget(content_);
    column->addLayout(padded_);
    column->addStretch(1);
}

void WelcomeScreenLayout::setContent(QWidget* content) {
    // Works once: after the first content, later calls are ignored, as is null. Adding the widget
    // to the layout also makes it a child of this screen, which is how content built without a
    // parent comes to be owned.
    if (content_ || !content) return;
    content_ = content;
    padded_->addWidget(content_);
}

void WelcomeScreenLayout::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), WelcomePalette::background().of(this));
}

// ---- buttons

WelcomePrimaryButton::WelcomePrimaryButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setFont(UiStyle::font(13, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize WelcomePrimaryButton::sizeHint() const {
    const QFontMetrics fm(font());
    // The minimum applies to the text before the padding: a title 60 wide gives 108 + 28 = 136,
    // one 150 wide gives 178.
    return QSize(qMax(fm.horizontalAdvance(text()), 108) + 28, fm.height() + 14);
}

void WelcomePrimaryButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor fill = WelcomePalette::accent().of(this);
    if (!isEnabled()) fill.setAlphaF(fill.alphaF() * 0.4f);
    strokeRounded(p, rect(), 7, fill, Qt::transparent);
    p.setPen(Qt::white);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

WelcomeSecondaryButton::WelcomeSecondaryButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setFont(UiStyle::font(13));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize WelcomeSecondaryButton::sizeHint() const {
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(text()) + 28, fm.height() + 14);
}

void WelcomeSecondaryButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    strokeRounded(p, rect(), 7, WelcomePalette::controlFill().of(this), WelcomePalette::border().of(this));
    p.setPen(WelcomePalette::primaryText().of(this));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

// ---- bottom bar

WelcomeStepDots::WelcomeStepDots(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A negative count becomes 0, which paints nothing. The position isn't clamped: 0 leaves the dots
// in the border colour, a value beyond the count fills them all. The width depends on the count,
// hence updateGeometry as well as update.
void WelcomeStepDots::setSteps(int count, int position) {
    count_ = qMax(0, count);
    position_ = position;
    updateGeometry();
    update();
}

// Dots 5 wide with gaps of 5: five steps need 5 * 5 + 4 * 5 = 45. Zero is handled apart because
// the formula would give -5.
QSize WelcomeStepDots::sizeHint() const { return QSize(count_ > 0 ? count_ * 5 + (count_ - 1) * 5 : 0, 5); }

// Each dot starts 10 after the one before, so dot 5 begins at 40 and just fills a width of 45.
QRect WelcomeStepDots::dotRect(int k) const { return QRect((k - 1) * 10, (height() - 5) / 2, 5, 5); }

void WelcomeStepDots::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int k = 1; k <= count_; ++k) {
        p.setBrush(k <= position_ ? WelcomePalette::accent().of(this) : WelcomePalette::border().of(this));
        p.drawEllipse(dotRect(k));
    }
}

WelcomeBottomBar::WelcomeBottomBar(WelcomeState* state, const QString& primaryTitle, bool isPrimaryEnabled,
                                   QWidget* parent)
    : QWidget(parent), state_(state) {
    auto* row = new QHBoxLayout(this);
    // One pixel on top for the divider.
    row->setContentsMargins(18, 14, 18, 13);
    row->setSpacing(10);
    caption_ = new QLabel(this);
    caption_->setTextFormat(Qt::PlainText);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(UiStyle::font(11).pointSizeF());
    caption_->setFont(mono);
    row->addWidget(caption_);
    dots_ = new WelcomeStepDots(this);
    row->addWidget(dots_);
    row->addStretch(1);
    back_ = new WelcomeSecondaryButton(QStringLiteral("Back"), this);
    row->addWidget(back_);
    primary_ = new WelcomePrimaryButton(primaryTitle, this);
    primary_->setEnabled(isPrimaryEnabled);
    row->addWidget(primary_);
    connect(back_, &QAbstractButton::clicked, this, [this] {
        // The pointer clears itself if the state is deleted first, hence the test at click time.
        // The bar isn't updated here but when the state emits stepChanged.
        if (state_) state_->moveStep(-1);
    });
    // The bar doesn't advance by itself: whoever listens to primaryClicked decides what comes
    // next.
    connect(primary_, &QAbstractButton::clicked, this, &WelcomeBottomBar::primaryClicked);
    if (state_) connect(state_, &WelcomeState::stepChanged, this, &WelcomeBottomBar::follow);
    follow();
}

void WelcomeBottomBar::setPrimaryTitle(const QString& title) {
    primary_->setText(title);
    primary_->updateGeometry();
}

void WelcomeBottomBar::setPrimaryEnabled(bool enabled) { primary_->setEnabled(enabled); }

// Brings caption, dots and Back in line with the state. first() needs a non-empty list, so the
// state must have at least one step by the time it is handed to the bar.
void WelcomeBottomBar::follow() {
    if (!state_) return;
    caption_->setText(state_->stepCaption());
    dots_->setSteps(int(state_->steps().size()), state_->stepPosition());
    // While hidden, Back takes no room in the row; the stretch before it absorbs the difference
    // and the primary button stays at the right.
    back_->setVisible(state_->step() != state_->steps().first());
    UiStyle::setTextColor(caption_, WelcomePalette::tertiaryText().of(this));
}

void WelcomeBottomBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), WelcomePalette::surface().of(this));
    p.fillRect(QRect(0, 0, width(), 1), WelcomePalette::cardBorder().of(this));
    // The caption is a child that paints itself. This class handles no palette change, so setting
    // the colour here is what makes the caption follow a switch between light and dark.
    UiStyle::setTextColor(caption_, WelcomePalette::tertiaryText().of(this));
}

// ---- corner controls

namespace {
constexpr const char* welcomeWindowProperty = "orvelWelcomeWindow";
}

WelcomeCloseButton::WelcomeCloseButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setToolTip(QStringLiteral("Close"));
    setAccessibleName(QStringLiteral("Close"));
    setAttribute(Qt::WA_Hover);
    setFixedSize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The window's own close path, and only for the welcome window.
        QWidget* w = window();
        // window() returns the button itself when it has no parent, so that case is excluded.
        // close() sends a close event, which the window may refuse.
        if (w && w != this && isWelcomeWindow(w) && w->isVisible()) w->close();
    });
}

void WelcomeCloseButton::markWelcomeWindow(QWidget* window) {
    if (window) window->setProperty(welcomeWindowProperty, true);
}

bool WelcomeCloseButton::isWelcomeWindow(const QWidget* window) {
    // An unset property reads as an invalid QVariant, which toBool() turns into false. isWindow()
    // keeps a marked widget from counting while it is embedded in another.
    return window && window->isWindow() && window->property(welcomeWindowProperty).toBool();
}

// The hover flag selects the stronger opacities in paintEvent, so entering and leaving both need a
// repaint.
void WelcomeCloseButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void WelcomeCloseButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void WelcomeCloseButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = WelcomePalette::isDark(this);
    const QColor base = dark ? QColor(Qt::white) : Brand::brandInk();
    const qreal glyph = dark ? (hovering_ ? 1.0 : 0.75) : (hovering_ ? 0.9 : 0.6);
    const qreal circle = dark ? (hovering_ ? 0.2 : 0.1) : (hovering_ ? 0.12 : 0.06);
    p.setPen(Qt::NoPen);
    p.setBrush(UiStyle::withOpacity(base, circle));
    p.drawEllipse(circleRect());
    const QRectF mark(circleRect().center().x() - 5 + 0.5, circleRect().center().y() - 5 + 0.5, 10, 10);
    SymbolCatalog::paint(&p, mark, QStringLiteral("xmark"), UiStyle::withOpacity(base, glyph));
}

WelcomeSkipButton::WelcomeSkipButton(WelcomeState* state, QWidget* parent) : QAbstractButton(parent), state_(state) {
    setText(QStringLiteral("Skip"));
    setFont(UiStyle::font(12));
    setToolTip(QStringLiteral("Skip to the end of the introduction"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Only reports the wish; moving on is left to the listener, and follow() hides the button once
    // the state is at its last step.
    connect(this, &QAbstractButton::clicked, this, &WelcomeSkipButton::skipClicked);
    if (state_) connect(state_, &WelcomeState::stepChanged, this, &WelcomeSkipButton::follow);
    follow();
}

void WelcomeSkipButton::follow() {
    if (state_) setVisible(state_->step() != state_->steps().last());
}

QSize WelcomeSkipButton::sizeHint() const {
    const QFontMetrics fm(font());
    // 15 above and 18 on the trailing side.
    return QSize(fm.horizontalAdvance(text()) + 18, fm.height() + 15);
}

void WelcomeSkipButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool dark = WelcomePalette::isDark(this);
    p.setPen(dark ? UiStyle::withOpacity(Qt::white, 0.75) : UiStyle::withOpacity(Brand::brandInk(), 0.6));
    p.setFont(font());
    // Cuts off the same 15 and 18 that sizeHint adds, so the text gets its own size while the
    // extra strip stays part of the clickable area.
    p.drawText(rect().adjusted(0, 15, -18, 0), Qt::AlignLeft | Qt::AlignTop, text());
}

// ---- content blocks

WelcomeFeatureTile::WelcomeFeatureTile(const QString& symbol, const QString& title, const QString& detail,
                                       QWidget* parent)
    : QWidget(parent), symbol_(symbol) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(rowPadding, rowPadding, rowPadding, rowPadding);
    row->setSpacing(11);
    // Keeps room for the symbol's plate, which paintEvent draws and which isn't an item of the
    // layout.
    row->addSpacing(26);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->setContentsMargins(0, 0, 0, 0);
    makeTextPair(this, title, detail, title_, detail_);
    texts->addWidget(title_);
    texts->addWidget(detail_);
    row->addLayout(texts, 1);
    row->setAlignment(texts, Qt::AlignTop);
    tintTextPair(this, title_, detail_);
}

void WelcomeFeatureTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    strokeRounded(p, rect(), 9, WelcomePalette::card().of(this), WelcomePalette::cardBorder().of(this));
    const QRectF plate(rowPadding, rowPadding, 26, 26);
    p.setPen(Qt::NoPen);
    p.setBrush(WelcomePalette::accentSoft().of(this));
    p.drawRoundedRect(plate, 6, 6);
    SymbolCatalog::paint(&p, plate.adjusted(5, 5, -5, -5), symbol_, WelcomePalette::accent().of(this));
}

void WelcomeFeatureTile::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) tintTextPair(this, title_, detail_);
    QWidget::changeEvent(event);
}

WelcomeRadioRow::WelcomeRadioRow(const QString& title, const QString& detail, bool isSelected, QWidget* parent)
    : QAbstractButton(parent) {
    installAccessibility();
    // setChecked has no effect on a button that isn't checkable. As nextCheckState does nothing, a
    // click emits clicked but leaves the mark alone, so the owner has to call setSelected on this
    // row and on the one that loses the choice.
    setCheckable(true);
    setChecked(isSelected);
    setCursor(Qt::PointingHandCursor);
    makeTextPair(this, title, detail, title_, detail_);
    tintTextPair(this, title_, detail_);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Makes layouts ask for the height at the width the row really gets, since wrapped text grows
    // taller as it narrows.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WelcomeRadioRow::setSelected(bool selected) {
    setChecked(selected);
    update();
}

int WelcomeRadioRow::heightForWidth(int width) const {
    // Must equal the text width in resizeEvent: at 360 this is 360 - 22 - 16 - 11 = 311, and there
    // 360 - 38 - 11 = 311.
    const int textWidth = width - 2 * rowPadding - indicatorSide - 11;
    // The extra 1 is the mark's offset below the padding in paintEvent, so a short text still
    // leaves room for the whole mark: at least 22 + 17 = 39.
    return 2 * rowPadding + qMax(indicatorSide + 1, textPairHeight(title_, detail_, textWidth));
}

QSize WelcomeRadioRow::sizeHint() const { return QSize(360, heightForWidth(360)); }
QSize WelcomeRadioRow::minimumSizeHint() const { return QSize(160, heightForWidth(160)); }

void WelcomeRadioRow::resizeEvent(QResizeEvent* event) {
    const int left = rowPadding + indicatorSide + 11;
    placeTextPair(title_, detail_, left, rowPadding, width() - left - rowPadding);
    QAbstractButton::resizeEvent(event);
}

void WelcomeRadioRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool selected = isSelected();
    QColor stroke = WelcomePalette::accent().of(this);
    stroke.setAlphaF(stroke.alphaF() * 0.5f);
    if (selected)
        strokeRounded(p, rect(), 9, WelcomePalette::accentSoft().of(this), stroke);
    else
        strokeRounded(p, rect(), 9, WelcomePalette::card().of(this), WelcomePalette::cardBorder().of(this));
    const QRectF mark(rowPadding, rowPadding + 1, indicatorSide, indicatorSide);
    if (selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(WelcomePalette::accent().of(this));
        p.drawEllipse(mark);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(mark.center().x() - 3, mark.center().y() - 3, 6, 6));
    } else {
        p.setPen(QPen(WelcomePalette::border().of(this), 1));
        p.setBrush(WelcomePalette::controlFill().of(this));
        p.drawEllipse(mark.adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

void WelcomeRadioRow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) tintTextPair(this, title_, detail_);
    QAbstractButton::changeEvent(event);
}

WelcomeCheckRow::WelcomeCheckRow(const QString& title, const QString& detail, bool isOn, QWidget* parent)
    : QAbstractButton(parent), on_(isOn) {
    installAccessibility();
    setCursor(Qt::PointingHandCursor);
    makeTextPair(this, title, detail, title_, detail_);
    tintTextPair(this, title_, detail_);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The button isn't checkable, so a click changes nothing here. With on_ false it emits
    // flipRequested(true), and the mark appears only if setOn(true) comes back.
    connect(this, &QAbstractButton::clicked, this, [this] { Q_EMIT flipRequested(!on_); });
}

void WelcomeCheckRow::setOn(bool on) {
    // An unchanged value is neither repainted nor announced again, for instance when a bound owner
    // signals a value the row already shows.
    if (on_ == on) return;
    on_ = on;
    update();
    // Qt doesn't know on_, so the change is announced by hand, in the same words the accessible
    // interface gives as its value.
    QAccessibleValueChangeEvent changed(this, on ? QStringLiteral("On") : QStringLiteral("Off"));
    QAccessible::updateAccessibility(&changed);
}

int WelcomeCheckRow::heightForWidth(int width) const {
    // Unlike the radio row there is no side padding: at 360 the text gets 360 - 27 = 333, which
    // resizeEvent works out again.
    const int textWidth = width - indicatorSide - 11;
    // The 8 is 4 above and 4 below. The box starts 1 lower than the text and so needs 17, which
    // makes the smallest height 25.
    return 8 + qMax(indicatorSide + 1, textPairHeight(title_, detail_, textWidth));
}

QSize WelcomeCheckRow::sizeHint() const { return QSize(360, heightForWidth(360)); }
QSize WelcomeCheckRow::minimumSizeHint() const { return QSize(160, heightForWidth(160)); }

void WelcomeCheckRow::resizeEvent(QResizeEvent* event) {
    const int left = indicatorSide + 11;
    placeTextPair(title_, detail_, left, 4, width() - left);
    QAbstractButton::resizeEvent(event);
}

void WelcomeCheckRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF box(0, 4 + 1, indicatorSide, indicatorSide);
    if (on_) {
        strokeRounded(p, box, 4, WelcomePalette::accent().of(this), Qt::transparent);
        SymbolCatalog::paint(&p, box.adjusted(3.5, 3.5, -3.5, -3.5), QStringLiteral("checkmark"), Qt::white);
    } else {
        strokeRounded(p, box, 4, WelcomePalette::controlFill().of(this), WelcomePalette::border().of(this));
    }
}

void WelcomeCheckRow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) tintTextPair(this, title_, detail_);
    QAbstractButton::changeEvent(event);
}
