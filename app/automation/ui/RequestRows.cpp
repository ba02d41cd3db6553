/*
 * Draws the rows for pending requests, host key questions, temporary grants and resolved requests,
 * and the titled sections that hold them. A row takes a ready-made request or grant, lays itself
 * out once in its constructor through requestRowShape and does not follow later changes, so new
 * data needs a new row. The buttons decide nothing; they emit signals such as approveAsked, with a
 * time span where the kind has one, and the receiver acts on them. Wording and symbols come from
 * RequestTexts, and most texts go through WrappedText, which draws them without reading markup.
 */
#include "automation/ui/RequestRows.h"

#include "automation/approvals/AutomationLogFilter.h"
#include "security/KnownHosts.h"
#include "common/MonospaceFont.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using Center = AutomationRequestCenter;

// Plain text in the rows' dimmed style; it wraps anywhere, so no name from an agent widens the row.
WrappedText* requestText(const QString& text, qreal points, const QColor& color, QFont::Weight weight = QFont::Normal) {
    return new WrappedText(text, UiStyle::font(points, weight), color);
}

// The kind's symbol on a 26-point square of its tint.
QLabel* requestIcon(const QString& symbol, const QColor& tint, qreal fill, qreal dpr) {
    auto* icon = new QLabel;
    icon->setFixedSize(26, 26);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(SymbolCatalog::pixmap(symbol, 15, tint, dpr));
    icon->setAutoFillBackground(false);
    QColor background = tint;
    background.setAlphaF(fill);
    // HexArgb keeps the alpha set from fill; the short colour name would drop it and paint a solid
    // square that hides the symbol of the same tint.
    icon->setStyleSheet(
        QStringLiteral("background-color: %1; border-radius: 6px;").arg(background.name(QColor::HexArgb)));
    return icon;
}

QPushButton* tintedButton(const QString& title, const QColor& tint) {
    auto* button = new QPushButton(title);
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; border-radius: 5px; "
                                         "padding: 3px 10px; }")
                              .arg(tint.name()));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// Every row's frame: icon, texts, flexible space, then the trailing controls.
QVBoxLayout* requestRowShape(QWidget* row, QWidget* icon, QWidget* trailing, int margin, Qt::Alignment align) {
    // The icon's 26 points and this spacing of 12 make the 38 by which addRow indents its
    // dividers, so the numbers have to change together. The texts have the only stretch and take
    // the spare width; the caller fills the returned layout from top to bottom. A null trailing
    // widget is allowed.
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, margin, 0, margin);
    line->setSpacing(12);
    line->addWidget(icon, 0, align);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    line->addLayout(texts, 1);
    line->addSpacing(12);
    if (trailing) line->addWidget(trailing, 0, Qt::AlignVCenter);
    return texts;
}

QString upperFirst(const QString& text) {
    if (text.isEmpty()) return text;
    return text.left(1).toUpper() + text.mid(1);
}

}  // namespace

WrappedText::WrappedText(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
    : QWidget(parent), text_(text), color_(color) {
    setFont(font);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts ask heightForWidth only if the size policy says so. Without this flag a row would
    // keep the height of its size hint and could cut off lines that wrap at a narrower width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The one place that breaks the text; heightForWidth and paintEvent both use it, so the reserved
// height and the drawn lines agree. A negative width means the widget's present width. In a font
// with characters 8 pixels wide, a 30-character word without a break point becomes three lines of
// ten at width 80.
QStringList WrappedText::lines(int width) const {
    if (width < 0) width = this->width();
    width = qMax(1, width);
    QStringList out;
    for (const QString& paragraph : text_.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        bool any = false;
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(width);
            out.append(paragraph.mid(line.textStart(), line.textLength()));
            any = true;
        }
        layout.endLayout();
        // A paragraph without any laid-out line still gets an empty one, so blank lines keep their
        // height: two words with a blank line between them give three lines, not two. An empty
        // text likewise takes one line.
        if (!any) out.append(QString());
    }
    return out;
}

// Measures at most the first 200 characters. A text 300 pixels wide asks for 301; one of 2000 asks
// for 480 and for the height its lines need at that width. The extra pixel is slack for rounding,
// so a text that just fits does not wrap.
QSize WrappedText::sizeHint() const {
    const QFontMetrics metrics(font());
    // As wide as the text wants up to a modest width; the layout narrows it as needed.
    const int width = qMin(480, metrics.horizontalAdvance(text_.left(200)) + 1);
    return QSize(width, heightForWidth(width));
}

// One wide letter and one line, so a long name or title can't force the window wider.
QSize WrappedText::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(QLatin1Char('W')), metrics.height());
}

// Three lines at a line spacing of 16 give 48. paintEvent advances by the same spacing, so a
// change here belongs there too.
int WrappedText::heightForWidth(int width) const {
    const QFontMetrics metrics(font());
    return int(lines(width).size()) * metrics.lineSpacing();
}

void WrappedText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(color_);
    p.setFont(font());
    const QFontMetrics metrics(font());
    // drawText takes the baseline, not the top, so the first line starts one ascent down; from 0
    // it would lie above the widget's edge.
    int y = metrics.ascent();
    for (const QString& line : lines()) {
        p.drawText(0, y, line);
        y += metrics.lineSpacing();
    }
}

namespace RequestTexts {

QString metaLine(const QString& requester, AgentSource source, const QDateTime& at, const QString& workspace) {
    const QLocale locale;
    // Converted once, and both parts are taken from the result, so the day and the time belong to
    // the same local moment even near midnight.
    const QDateTime local = at.toLocalTime();
    QString text = requester + QStringLiteral(" via ") + sourceLabel(source) + QStringLiteral(" \u00B7 ") +
                   locale.toString(local.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(" at ") +
                   locale.toString(local.time(), QLocale::ShortFormat);
    if (!workspace.isEmpty()) text += QStringLiteral(" \u00B7 workspace \u201C") + workspace + QStringLiteral("\u201D");
    return text;
}

// A SHA-256 digest has 32 bytes, which makes 44 Base64 characters including one = of padding.
// Without the padding 43 are left, the form OpenSSH prints, and with the SHA256: prefix the word
// has 50. A set previousPin chooses the stronger warning, since the server was known by another
// key before. If the fingerprint can't be decoded, the line ends after its label.
QString keyLine(const TrustChallenge& challenge) {
    QString text = challenge.previousPin
                       ? QStringLiteral("The server presented a DIFFERENT key from the one trusted before. ")
                       : QStringLiteral("The server's key is not trusted yet. ");
    text += QStringLiteral("Fingerprint: ");
    if (const auto bytes = KnownHosts::bytes(challenge.fingerprintSHA256))
        text += QStringLiteral("SHA256:") + QString::fromLatin1(bytes->toBase64()).remove(QLatin1Char('='));
    return text;
}

QString grantEnd(const TemporaryGrants::Grant& grant, const QDateTime& now) {
    if (grant.once) return QStringLiteral("Once, for the next use");
    return upperFirst(TemporaryGrants::untilText(grant.until, now));
}

QString statusWord(Center::Status status) {
    // There is no default case, so a compiler that checks enum switches can report a status added
    // later; the empty return below covers a value outside the enum. kindSymbol is built the same
    // way.
    switch (status) {
    case Center::Status::approved:
        return QStringLiteral("Approved");
    case Center::Status::declined:
        return QStringLiteral("Declined");
    case Center::Status::cancelled:
        return QStringLiteral("Withdrawn");
    case Center::Status::failed:
        return QStringLiteral("Failed");
    case Center::Status::pending:
        return QStringLiteral("Waiting");
    }
    return QString();
}

QString kindSymbol(Center::Kind kind) {
    // Deleting and linking a credential share a symbol, and so do deleting and linking a tunnel;
    // the title and button tell them apart.
    switch (kind) {
    case Center::Kind::deleteConnection:
        return QStringLiteral("cable.connector");
    case Center::Kind::deleteTunnel:
        return QStringLiteral("point.3.filled.connected.trianglepath.dotted");
    case Center::Kind::deleteCredential:
        return QStringLiteral("person.badge.key");
    case Center::Kind::deleteWorkspace:
        return QStringLiteral("square.stack.3d.up");
    case Center::Kind::deleteSecret:
        return QStringLiteral("key.fill");
    case Center::Kind::deleteNote:
        return QStringLiteral("note.text");
    case Center::Kind::grantExec:
        return QStringLiteral("terminal");
    case Center::Kind::grantWrite:
        return QStringLiteral("pencil.and.outline");
    case Center::Kind::grantPath:
        return QStringLiteral("folder.badge.questionmark");
    case Center::Kind::grantSecret:
        return QStringLiteral("key.viewfinder");
    case Center::Kind::grantLibrary:
        return QStringLiteral("books.vertical");
    case Center::Kind::linkCredential:
        return QStringLiteral("person.badge.key");
    case Center::Kind::linkTunnel:
        return QStringLiteral("point.3.filled.connected.trianglepath.dotted");
    }
    return QString();
}

// Goes by the prefix of the raw name, so a new kind whose raw name starts with "delete." gets the
// red Delete button in PendingRequestRow without a change here.
bool isDeletion(Center::Kind kind) { return Center::rawValue(kind).startsWith(QLatin1String("delete.")); }

}  // namespace RequestTexts

RequestSection::RequestSection(const QString& title, QWidget* parent) : QWidget(parent) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 8, 0, 14);
    column_->setSpacing(0);
    title_ = UiStyle::plainLabel(title);
    title_->setObjectName(QStringLiteral("sectionTitle"));
    title_->setFont(UiStyle::font(11, QFont::DemiBold));
    UiStyle::setTextColor(title_, UiStyle::secondary(palette()));
    column_->addWidget(title_);
    column_->addSpacing(6);
    auto* divider = new Divider();
    column_->addWidget(divider);
}

QString RequestSection::title() const { return title_->text(); }

// rows_ and dividers_ grow together: dividers_[i] is the line above rows_[i], and the first entry
// is null because the first row has none. Three rows give null, a divider and a divider.
void RequestSection::addRow(QWidget* row) {
    QWidget* divider = nullptr;
    if (!rows_.isEmpty()) {
        // Indented past the 26-point icon column and its 12-point gap.
        auto* holder = new QWidget;
        auto* line = new QHBoxLayout(holder);
        line->setContentsMargins(38, 0, 0, 0);
        auto* rule = new Divider();
        line->addWidget(rule);
        column_->addWidget(holder);
        divider = holder;
    }
    dividers_.append(divider);
    // These margins come on top of the row layout's own: a pending row with 6 gets 10 above and
    // below, a grant row with 4 gets 8.
    row->setContentsMargins(0, 4, 0, 4);
    column_->addWidget(row);
    rows_.append(row);
}

PendingRequestRow::PendingRequestRow(const Center::Request& request, QWidget* parent)
    : QWidget(parent), request_(request) {
    const QPalette pal = palette();
    auto* buttons = new QWidget;
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(8);
    decline_ = new QPushButton(QStringLiteral("Decline"));
    decline_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    buttonRow->addWidget(decline_);
    connect(decline_, &QPushButton::clicked, this, &PendingRequestRow::declineAsked);
    // The kind decides what approval means, and the branches are tried in order: deletions approve
    // without a span, then come kinds with allowed spans, then links, again without one. A kind
    // that fits none of these shows only Decline.
    if (RequestTexts::isDeletion(request.kind)) {
        approve_ = tintedButton(QStringLiteral("Delete"), UiStyle::red());
        // Qt renders a tool tip as rich text when it looks like markup, and the title may hold
        // names chosen by others, hence the plain form.
        approve_->setToolTip(UiStyle::plainToolTip(QStringLiteral("Approve: ") + request.title()));
        connect(approve_, &QPushButton::clicked, this, [this] { Q_EMIT approveAsked(std::nullopt); });
        buttonRow->addWidget(approve_);
    } else if (const QList<GrantSpan> spans = Center::allowedSpans(request.kind); !spans.isEmpty()) {
        // The first span is the one-click choice and the rest go into the menu: of three spans,
        // the button approves the first and the menu offers two. A single span gets no menu
        // button, and moreMenu then returns null.
        const GrantSpan first = spans.first();
        approve_ = tintedButton(Center::approveButtonTitle(first, request.kind), UiStyle::orange());
        connect(approve_, &QPushButton::clicked, this, [this, first] { Q_EMIT approveAsked(first); });
        auto* pair = new QHBoxLayout;
        pair->setSpacing(2);
        pair->addWidget(approve_);
        if (spans.size() >= 2) {
            more_ = new QToolButton;
            more_->setAutoRaise(true);
            more_->setToolTip(QStringLiteral("Approve for longer"));
            more_->setIcon(SymbolCatalog::icon(QStringLiteral("chevron.down"), 10, pal.color(QPalette::ButtonText)));
            more_->setPopupMode(QToolButton::InstantPopup);
            more_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
            // setMenu does not take ownership, so the menu is made a child of the button.
            auto* menu = new QMenu(more_);
            for (qsizetype i = 1; i < spans.size(); ++i) {
                const GrantSpan span = spans.at(i);
                menu->addAction(Center::approveButtonTitle(span, request.kind), this,
                                [this, span] { Q_EMIT approveAsked(span); });
            }
            more_->setMenu(menu);
            pair->addWidget(more_);
        }
        buttonRow->addLayout(pair);
    } else if (request.kind == Center::Kind::linkCredential || request.kind == Center::Kind::linkTunnel) {
        approve_ = tintedButton(QStringLiteral("Link"), UiStyle::orange());
        approve_->setToolTip(UiStyle::plainToolTip(QStringLiteral("Approve: ") + request.title()));
        connect(approve_, &QPushButton::clicked, this, [this] { Q_EMIT approveAsked(std::nullopt); });
        buttonRow->addWidget(approve_);
    }

    QVBoxLayout* texts = requestRowShape(
        this, requestIcon(RequestTexts::kindSymbol(request.kind), UiStyle::orange(), 0.14, devicePixelRatioF()),
        buttons, 6, Qt::AlignTop);
    title_ = new WrappedText(request.title(), UiStyle::font(13, QFont::Medium), pal.color(QPalette::WindowText));
    texts->addWidget(title_);
    meta_ = requestText(
        RequestTexts::metaLine(request.requester, entrySource(request.sourceRaw), request.at, request.workspace), 11,
        UiStyle::secondary(pal));
    texts->addWidget(meta_);
    consequences_ = new WrappedText(request.consequences, UiStyle::font(11.5), pal.color(QPalette::WindowText));
    texts->addWidget(consequences_);
    if (!request.reason.isEmpty()) {
        QFont italic = UiStyle::font(11);
        italic.setItalic(true);
        reason_ = new WrappedText(QStringLiteral("Reason given: \u201C") + request.reason + QStringLiteral("\u201D"),
                                  italic, UiStyle::secondary(pal));
        texts->addWidget(reason_);
    }
}

QMenu* PendingRequestRow::moreMenu() const { return more_ ? more_->menu() : nullptr; }

TrustRequestRow::TrustRequestRow(const TrustRequestCenter::Request& request, QWidget* parent)
    : QWidget(parent), request_(request) {
    const QPalette pal = palette();
    auto* buttons = new QWidget;
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(8);
    decline_ = new QPushButton(QStringLiteral("Decline"));
    trust_ = tintedButton(QStringLiteral("Trust Always"), UiStyle::accent(pal));
    buttonRow->addWidget(decline_);
    buttonRow->addWidget(trust_);
    connect(decline_, &QPushButton::clicked, this, &TrustRequestRow::declineAsked);
    connect(trust_, &QPushButton::clicked, this, &TrustRequestRow::acceptAsked);

    QVBoxLayout* texts =
        requestRowShape(this, requestIcon(QStringLiteral("lock.shield"), UiStyle::orange(), 0.14, devicePixelRatioF()),
                        buttons, 6, Qt::AlignTop);
    title_ = new WrappedText(QStringLiteral("Trust the host key for \u201C") + request.connectionName +
                                 QStringLiteral("\u201D"),
                             UiStyle::font(13, QFont::Medium), pal.color(QPalette::WindowText));
    texts->addWidget(title_);
    meta_ = requestText(RequestTexts::metaLine(request.requester, request.source, request.at, request.workspaceName),
                        11, UiStyle::secondary(pal));
    texts->addWidget(meta_);
    // Selectable, so the fingerprint can be copied; its longest word is the 50-character digest.
    key_ = UiStyle::plainLabel(RequestTexts::keyLine(request.challenge));
    key_->setWordWrap(true);
    QFont mono = monospaceFont();
    // 11.5 * 0.75 is 8.625 points, which needs setPointSizeF, as setPointSize takes whole numbers.
    mono.setPointSizeF(11.5 * 0.75);
    key_->setFont(mono);
    key_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    texts->addWidget(key_);
}

GrantRow::GrantRow(const GrantTable::Entry& entry, const QDateTime& now, QWidget* parent)
    : QWidget(parent), entry_(entry) {
    const QPalette pal = palette();
    endNow_ = new QPushButton(QStringLiteral("End Now"));
    endNow_->setFlat(true);
    endNow_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(endNow_, &QPushButton::clicked, this, &GrantRow::endAsked);
    QVBoxLayout* texts = requestRowShape(
        this, requestIcon(QStringLiteral("clock.badge.checkmark"), UiStyle::orange(), 0.14, devicePixelRatioF()),
        endNow_, 4, Qt::AlignVCenter);
    texts->setSpacing(2);
    label_ = new WrappedText(entry.grant.label, UiStyle::font(13, QFont::Medium), pal.color(QPalette::WindowText));
    texts->addWidget(label_);
    // Worded once against the now passed in, so the text does not count down; a fresh row is
    // needed to update it.
    end_ = requestText(RequestTexts::grantEnd(entry.grant, now), 11, UiStyle::secondary(pal));
    texts->addWidget(end_);
}

ResolvedRequestRow::ResolvedRequestRow(const Center::Request& request, QWidget* parent)
    : QWidget(parent), request_(request) {
    const QPalette pal = palette();
    const bool failed = request.status == Center::Status::failed;
    // Approved is green and failed red; declined, withdrawn and waiting share the secondary
    // colour, so only the badge's word tells those apart.
    const QColor colour = request.status == Center::Status::approved ? UiStyle::green()
                          : failed                                   ? UiStyle::red()
                                                                     : UiStyle::secondary(pal);
    badge_ = UiStyle::plainLabel(RequestTexts::statusWord(request.status));
    badge_->setObjectName(QStringLiteral("statusBadge"));
    badge_->setFont(UiStyle::font(10.5, QFont::Medium));
    QColor fill = colour;
    fill.setAlphaF(0.12);
    badge_->setStyleSheet(QStringLiteral("color: %1; background-color: %2; border-radius: 8px; padding: 2px 6px;")
                              .arg(colour.name(), fill.name(QColor::HexArgb)));
    QVBoxLayout* texts = requestRowShape(
        this, requestIcon(RequestTexts::kindSymbol(request.kind), UiStyle::secondary(pal), 0.10, devicePixelRatioF()),
        badge_, 4, Qt::AlignTop);
    texts->setSpacing(3);
    title_ = new WrappedText(request.title(), UiStyle::font(13, QFont::Medium), pal.color(QPalette::WindowText));
    texts->addWidget(title_);
    meta_ = requestText(
        RequestTexts::metaLine(request.requester, entrySource(request.sourceRaw), request.keyDate(), request.workspace),
        11, UiStyle::secondary(pal));
    texts->addWidget(meta_);
    if (!request.outcome.isEmpty()) {
        outcome_ =
            new WrappedText(request.outcome, UiStyle::font(11), failed ? UiStyle::red() : UiStyle::secondary(pal));
        texts->addWidget(outcome_);
    }
}

#include "moc_RequestRows.cpp"
