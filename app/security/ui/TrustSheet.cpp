/*
 * Asks the user whether to trust a server's host key or certificate and reports the answer as one
 * signal. The constructor builds the sheet from the challenge: static functions supply the texts,
 * addRow fills the details, and a changed identity switches the colours, button titles and
 * keyboard default. Buttons, reject and closeEvent all lead to answer, which lets the first answer
 * through and ignores later ones. A sheet with a requester offers no Trust Once button and ignores
 * attempts to close its window.
 */
#include "security/ui/TrustSheet.h"

#include "security/KnownHosts.h"
#include "common/MonospaceFont.h"
#include "widgets/ui/UiStyle.h"

#include <QCloseEvent>
#include <QShowEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The details box: a rounded rectangle in the quaternary colour at 40 % opacity.
class TrustDetailsBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The fill alone gives the box its shape: a plain QWidget subclass paints no background of
        // its own here, so the corners show what lies behind.
        path.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(path, UiStyle::withOpacity(UiStyle::quaternary(palette()), 0.4));
    }
};

// A theme icon, else the style's, recoloured in one tint.
QPixmap tintedTrustIcon(const QStringList& themeNames, QStyle::StandardPixmap fallback, const QColor& tint,
                        const QWidget* widget) {
    constexpr int side = 30;
    QIcon icon;
    // The names are tried in order and the first icon the theme has wins. The style's standard
    // icon is used when none of them is found.
    for (const QString& name : themeNames) {
        icon = QIcon::fromTheme(name);
        if (!icon.isNull()) break;
    }
    if (icon.isNull()) icon = widget->style()->standardIcon(fallback, nullptr, widget);
    QPixmap pixmap = icon.pixmap(side, side);
    // A painter cannot be opened on a null pixmap, so an icon without an image is returned as it
    // is.
    if (pixmap.isNull()) return pixmap;
    QPainter painter(&pixmap);
    // SourceIn keeps the icon's alpha and replaces its colour, so the fill tints the drawn shape
    // and leaves transparent parts transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), tint);
    return pixmap;
}

QLabel* trustSheetLabel(const QString& text, const QFont& font, const QColor& color, const QString& name) {
    QLabel* label = UiStyle::plainLabel(text);
    label->setObjectName(name);
    label->setFont(font);
    UiStyle::setTextColor(label, color);
    return label;
}

}  // namespace

// The four titles come from two questions, host key or certificate and first seen or changed.
// messageFor splits the cases the same way, so a new subject kind needs a branch in both; without
// one it gets the certificate texts.
QString TrustSheet::titleFor(const TrustChallenge& challenge) {
    if (challenge.kind == TrustSubject::sshHostKey)
        return challenge.isChanged() ? QStringLiteral("Host Key Has Changed") : QStringLiteral("Unknown SSH Host Key");
    return challenge.isChanged() ? QStringLiteral("Certificate Has Changed")
                                 : QStringLiteral("Cannot Verify Server Identity");
}

QString TrustSheet::messageFor(const TrustChallenge& challenge) {
    if (challenge.kind == TrustSubject::sshHostKey) {
        if (challenge.isChanged())
            return QStringLiteral(
                "This server is presenting a different SSH host key than the one you previously trusted. This can "
                "mean the server was rebuilt, or that something is intercepting the connection.");
        return QStringLiteral(
            "You are connecting to this server for the first time and its SSH host key is not yet trusted. Confirm "
            "the fingerprint below matches the server before trusting it.");
    }
    if (challenge.isChanged())
        return QStringLiteral(
            "The server is presenting a different certificate than the one you previously trusted. This can mean "
            "the server was reconfigured, or that something is intercepting the connection.");
    return QStringLiteral(
        "The certificate for this server is not trusted by the system. If you expect a self-signed certificate here "
        "(for example an internal server), you can trust it. If not, someone could be intercepting the connection.");
}

QString TrustSheet::requesterParagraph(const QString& requester) {
    return QStringLiteral("Requested by ") + requester +
           QStringLiteral(
               ". Trusting here applies to every future connection, including that caller's. There is no Trust Once "
               "for a request: nothing here is waiting to retry, so a one-time answer would apply to nothing. You "
               "can also confirm the fingerprint to the requester directly, which closes this prompt.");
}

QString TrustSheet::groupedFingerprintHex(const QString& text) { return KnownHosts::groupedFingerprint(text); }

// A host key uses the display form when KnownHosts can make one. When that comes back empty, or
// for a certificate, the grouped hex form is shown, so the user still has something to compare.
QString TrustSheet::formattedFingerprint(const QString& text, TrustSubject kind) {
    if (kind == TrustSubject::sshHostKey) {
        const QString display = KnownHosts::displayFingerprint(text);
        if (!display.isEmpty()) return display;
    }
    return groupedFingerprintHex(text);
}

TrustSheet::TrustSheet(const TrustChallenge& challenge, const std::optional<QString>& requester, bool showsTrustOnce,
                       QWidget* parent)
    : QDialog(parent), challenge_(challenge), fromAutomation_(requester.has_value()) {
    setObjectName(QStringLiteral("trustSheet"));
    setModal(true);
    setWindowTitle(titleFor(challenge));
    // The width is fixed first because the height is later worked out from how the paragraphs wrap
    // at this width.
    setFixedWidth(sheetWidth);
    const bool changed = challenge.isChanged();
    const QColor secondary = UiStyle::secondary(palette());

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(0);

    // Header: icon, then title over host.
    auto* header = new QHBoxLayout();
    header->setSpacing(12);
    auto* icon = new QLabel();
    icon->setObjectName(QStringLiteral("trustSheetIcon"));
    icon->setFixedSize(30, 30);
    // A changed identity gets a red warning, a first meeting an orange question mark.
    icon->setPixmap(changed ? tintedTrustIcon({QStringLiteral("security-low"), QStringLiteral("dialog-warning")},
                                              QStyle::SP_MessageBoxWarning, UiStyle::red(), this)
                            : tintedTrustIcon({QStringLiteral("dialog-question")}, QStyle::SP_MessageBoxQuestion,
                                              UiStyle::orange(), this));
    header->addWidget(icon, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    titles->addWidget(trustSheetLabel(titleFor(challenge), UiStyle::font(15, QFont::DemiBold),
                                      palette().color(QPalette::WindowText), QStringLiteral("trustSheetTitle")));
    titles->addWidget(trustSheetLabel(challenge.host, UiStyle::font(12), secondary, QStringLiteral("trustSheetHost")));
    header->addLayout(titles, 1);
    stack->addLayout(header);
    stack->addSpacing(12);

    QLabel* message =
        trustSheetLabel(messageFor(challenge), UiStyle::font(12), secondary, QStringLiteral("trustSheetMessage"));
    message->setWordWrap(true);
    stack->addWidget(message);
    // The text is kept in requesterText_ as well, so requesterText() returns just what the sheet
    // shows and stays empty without a requester.
    if (requester) {
        stack->addSpacing(8);
        requesterText_ = requesterParagraph(*requester);
        QLabel* paragraph =
            trustSheetLabel(requesterText_, UiStyle::font(12), secondary, QStringLiteral("trustSheetRequester"));
        paragraph->setWordWrap(true);
        stack->addWidget(paragraph);
    }
    stack->addSpacing(14);

    // Details.
    auto* box = new TrustDetailsBox();
    box->setObjectName(QStringLiteral("trustSheetDetails"));
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setVerticalSpacing(6);
    grid->setHorizontalSpacing(8);
    grid->setColumnMinimumWidth(0, 74);
    grid->setColumnStretch(1, 1);
    QFont fixed = monospaceFont();
    fixed.setPointSizeF(10.5 * 0.75);
    // Adds one label and value pair to the grid and records it in rows_, so detailRows() lists the
    // pairs in the order they are shown.
    const auto addRow = [&](const QString& label, const QString& value, bool monospaced, const QColor& color) {
        // An empty grid already counts one row, so the first pair goes into row 1 and later ones
        // follow below. Row 0 stays empty and takes no height.
        const int row = grid->rowCount();
        QLabel* name = trustSheetLabel(label, UiStyle::font(11), secondary, QStringLiteral("trustDetailLabel"));
        name->setFixedWidth(74);
        name->setAlignment(Qt::AlignRight | Qt::AlignTop);
        QLabel* shown =
            trustSheetLabel(value, monospaced ? fixed : UiStyle::font(11.5), color, QStringLiteral("trustDetailValue"));
        // The display form of a fingerprint stays on one line; grouped forms and names wrap.
        shown->setWordWrap(!monospaced || value.contains(QLatin1Char(' ')));
        // Lets the user select a fingerprint with the mouse and copy it for comparison elsewhere.
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(name, row, 0, Qt::AlignRight | Qt::AlignTop);
        grid->addWidget(shown, row, 1, Qt::AlignLeft | Qt::AlignTop);
        rows_.append({label, value});
    };
    const QColor text = palette().color(QPalette::WindowText);
    if (challenge.kind == TrustSubject::sshHostKey) {
        addRow(QStringLiteral("Host"), challenge.subject, false, text);
        // For a host key the challenge carries the key type in its issuer field, so the two kinds
        // share one structure but need different labels.
        addRow(QStringLiteral("Key Type"), challenge.issuer, false, text);
    } else {
        addRow(QStringLiteral("Subject"), challenge.subject, false, text);
        addRow(QStringLiteral("Issuer"), challenge.issuer, false, text);
        addRow(QStringLiteral("Expires"), challenge.expires, false, text);
    }
    addRow(QStringLiteral("Fingerprint"), formattedFingerprint(challenge.fingerprintSHA256, challenge.kind), true,
           text);
    // The previous pin is dereferenced here, so isChanged() may be true only when the challenge
    // holds one. A previousPinSource changes the label to say that the old key is the one ssh
    // trusts.
    if (changed)
        addRow(challenge.previousPinSource ? QStringLiteral("ssh trusts") : QStringLiteral("Previously"),
               formattedFingerprint(*challenge.previousPin, challenge.kind), true, UiStyle::red());
    stack->addWidget(box);
    stack->addSpacing(16);

    // Buttons: Cancel, space, [Trust Once], the trust button. Only the designated default takes
    // Return: no button becomes the default by having focus.
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    cancel_->setObjectName(QStringLiteral("trustSheetCancel"));
    cancel_->setAutoDefault(false);
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    // Both conditions must hold, so a requester rules the button out even when the caller asks for
    // it. trustOnce_ then stays null and has to be tested before use.
    if (showsTrustOnce && !fromAutomation_) {
        trustOnce_ = new QPushButton(QStringLiteral("Trust Once"));
        trustOnce_->setObjectName(QStringLiteral("trustSheetTrustOnce"));
        trustOnce_->setAutoDefault(false);
        buttons->addWidget(trustOnce_);
        connect(trustOnce_, &QPushButton::clicked, this,
                [this] { answer(&TrustSheet::trustOnceRequested, QDialog::Accepted); });
    }
    // An identity seen for the first time is offered "Always Trust"; a changed one names what is
    // being replaced.
    QString trustTitle = QStringLiteral("Always Trust");
    if (changed)
        trustTitle = challenge.kind == TrustSubject::sshHostKey ? QStringLiteral("Trust New Host Key")
                                                                : QStringLiteral("Trust New Certificate");
    trust_ = new QPushButton(trustTitle);
    trust_->setObjectName(QStringLiteral("trustSheetTrust"));
    trust_->setAutoDefault(false);
    buttons->addWidget(trust_);
    stack->addLayout(buttons);

    if (changed) {
        // A changed identity is trusted by a click alone: Return cancels, and the trust
        // buttons never take the keyboard focus, so Space cannot press them either.
        cancel_->setDefault(true);
        trust_->setFocusPolicy(Qt::NoFocus);
        if (trustOnce_) trustOnce_->setFocusPolicy(Qt::NoFocus);
        cancel_->setFocus();
    } else {
        // For an identity not seen before, Return presses the trust button, the opposite of the
        // changed case above.
        trust_->setDefault(true);
        trust_->setFocus();
    }
    // Each button passes its own signal to answer along with the dialog result, so a click on
    // Cancel and a call to reject() report the same thing.
    connect(cancel_, &QPushButton::clicked, this, [this] { answer(&TrustSheet::cancelRequested, QDialog::Rejected); });
    connect(trust_, &QPushButton::clicked, this,
            [this] { answer(&TrustSheet::trustAlwaysRequested, QDialog::Accepted); });
    fitHeight();
}

void TrustSheet::fitHeight() {
    // Wrapped paragraphs need the height they take at the fixed width, which the plain size
    // hint does not ask for.
    ensurePolished();
    QLayout* stack = layout();
    if (!stack) return;
    // Activating the layout brings its cached sizes up to date, so the height below counts every
    // label added so far.
    stack->activate();
    const int height =
        stack->hasHeightForWidth() ? stack->totalHeightForWidth(sheetWidth) : stack->totalSizeHint().height();
    // The fixed height replaces the one set before, so this can run repeatedly and gives the same
    // result for the same content.
    setFixedHeight(height);
}

void TrustSheet::showEvent(QShowEvent* event) {
    // Measured again at show time, since style or font may have changed after the constructor ran.
    // It comes before the base call so the sheet already has its final height.
    fitHeight();
    QDialog::showEvent(event);
}

QString TrustSheet::title() const { return titleFor(challenge_); }

QString TrustSheet::message() const { return messageFor(challenge_); }

QString TrustSheet::requesterText() const { return requesterText_; }

QList<QPair<QString, QString>> TrustSheet::detailRows() const { return rows_; }

// The single way out of the sheet. The caller names the signal to send by member pointer, so the
// closing order is written once for all answers.
void TrustSheet::answer(void (TrustSheet::*signal)(), int result) {
    if (answered_) return;
    // Set before done(), because closing can come back through closeEvent or reject. Those calls
    // then find the sheet answered and send no second signal.
    answered_ = true;
    // Closed first; a receiver may end the presenter that owns this sheet.
    QPointer<TrustSheet> self(this);
    done(result);
    if (self) Q_EMIT(this->*signal)();
}

// QDialog calls this for the Escape key. Going through answer makes it send cancelRequested, which
// the base version would not do.
void TrustSheet::reject() { answer(&TrustSheet::cancelRequested, QDialog::Rejected); }

void TrustSheet::closeEvent(QCloseEvent* event) {
    // The closing that answer itself started is passed to the base class, whose own call to
    // reject() then has no effect.
    if (answered_) {
        QDialog::closeEvent(event);
        return;
    }
    // A request filed by automation ends only through its buttons.
    if (fromAutomation_) {
        // An ignored close event leaves the sheet open and unanswered, and no signal is sent.
        event->ignore();
        return;
    }
    event->accept();
    // Closing the window without choosing counts as cancelling, so the receiver still hears about
    // it.
    answer(&TrustSheet::cancelRequested, QDialog::Rejected);
}

#include "moc_TrustSheet.cpp"
