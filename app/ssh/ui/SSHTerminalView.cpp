#include "ssh/ui/SSHTerminalView.h"

#include "library/records/Connection.h"
#include "security/ui/TrustSheet.h"
#include "ssh/ui/TerminalHost.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "common/MonospaceFont.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

QPixmap statusDot(const QColor& color) {
    QPixmap p(7, 7);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0, 0, 7, 7));
    return p;
}

// Laid over a terminal that is not connected: the page's base colour, so mostly opaque that the
// terminal beneath shows at dimmedOpacity. The terminal below paints every pixel as it always
// does, so nothing another tab left on the window can show through.
class DimVeil final : public QWidget {
public:
    explicit DimVeil(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QColor veil = palette().color(QPalette::Base);
        veil.setAlphaF(1.0 - SSHTerminalView::dimmedOpacity);
        QPainter(this).fillRect(rect(), veil);
    }
};

}  // namespace

SSHTerminalView::SSHTerminalView(SSHTerminalModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    const QColor secondary = UiStyle::secondary(palette());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Terminal area: the terminal with the overlay over its centre.
    auto* area = new QWidget;
    // Painted, so a dimmed terminal blends over its own background and never over what the
    // window showed there before (another tab).
    area->setAutoFillBackground(true);
    area->setBackgroundRole(QPalette::Base);
    auto* layers = new QGridLayout(area);
    layers->setContentsMargins(0, 0, 0, 0);
    host_ = new TerminalHost(model, area);
    layers->addWidget(host_, 0, 0);
    dim_ = new DimVeil(area);
    layers->addWidget(dim_, 0, 0);

    overlay_ = new QWidget;
    // A card of its own, so its text reads over whatever the terminal held.
    overlay_->setAutoFillBackground(true);
    overlay_->setBackgroundRole(QPalette::Window);
    overlayPages_ = new QStackedWidget;
    auto* overlayLayout = new QVBoxLayout(overlay_);
    overlayLayout->setContentsMargins(24, 16, 24, 16);
    overlayLayout->addWidget(overlayPages_);

    auto* connecting = new QWidget;
    auto* connectingLayout = new QVBoxLayout(connecting);
    connectingLayout->setSpacing(10);
    connectingLayout->setAlignment(Qt::AlignCenter);
    spinner_ = new QProgressBar;
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedWidth(120);
    // A long name must not widen the window: it is cut in its middle.
    connectingLabel_ = new MiddleElidedLabel;
    connectingLabel_->setTextFormat(Qt::PlainText);
    connectingLabel_->setFont(UiStyle::font(13));
    connectingLabel_->setStyleSheet(QStringLiteral("color: %1").arg(secondary.name(QColor::HexArgb)));
    connectingLayout->addWidget(spinner_, 0, Qt::AlignHCenter);
    connectingLayout->addWidget(connectingLabel_, 0, Qt::AlignHCenter);
    overlayPages_->addWidget(connecting);

    auto* ended = new QWidget;
    auto* endedLayout = new QVBoxLayout(ended);
    endedLayout->setSpacing(8);
    endedLayout->setAlignment(Qt::AlignCenter);
    symbol_ = new QLabel;
    symbol_->setObjectName(QStringLiteral("terminal"));
    symbol_->setPixmap(SymbolCatalog::pixmap(QStringLiteral("terminal"), 28, secondary, devicePixelRatioF()));
    endedMessage_ = UiStyle::plainLabel(QString());
    endedMessage_->setFont(UiStyle::font(13));
    endedMessage_->setStyleSheet(QStringLiteral("color: %1").arg(secondary.name(QColor::HexArgb)));
    // Wrapped at a readable width: a message of a few words stays on one line.
    endedMessage_->setWordWrap(true);
    endedMessage_->setMinimumWidth(endedMessageWidth);
    endedMessage_->setMaximumWidth(endedMessageWidth);
    endedMessage_->setAlignment(Qt::AlignCenter);
    overlayReconnect_ = new QPushButton(tr("Reconnect"));
    overlayReconnect_->setDefault(true);
    endedLayout->addWidget(symbol_, 0, Qt::AlignHCenter);
    endedLayout->addWidget(endedMessage_, 0, Qt::AlignHCenter);
    endedLayout->addSpacing(4);
    endedLayout->addWidget(overlayReconnect_, 0, Qt::AlignHCenter);
    overlayPages_->addWidget(ended);
    layers->addWidget(overlay_, 0, 0, Qt::AlignCenter);
    column->addWidget(area, 1);

    // The question about an imported startup command: asked before it is typed into the shell.
    startupBar_ = new QWidget;
    startupBar_->setAutoFillBackground(true);
    startupBar_->setBackgroundRole(QPalette::AlternateBase);
    auto* startupLayout = new QHBoxLayout(startupBar_);
    startupLayout->setContentsMargins(10, 6, 10, 6);
    startupText_ = UiStyle::plainLabel(QString());
    startupText_->setWordWrap(true);
    startupText_->setFont(UiStyle::font(12));
    startupRun_ = new QPushButton(tr("Run Command"));
    startupSkip_ = new QPushButton(tr("Don\u2019t Run"));
    startupLayout->addWidget(startupText_, 1);
    startupLayout->addWidget(startupSkip_, 0, Qt::AlignVCenter);
    startupLayout->addWidget(startupRun_, 0, Qt::AlignVCenter);
    startupBar_->hide();
    column->addWidget(startupBar_);
    connect(startupRun_, &QPushButton::clicked, this, [this] {
        if (model_) model_->acceptStartupCommand();
    });
    connect(startupSkip_, &QPushButton::clicked, this, [this] {
        if (model_) model_->declineStartupCommand();
    });

    // Status bar under a divider.
    auto* divider = new Divider(Qt::Horizontal, nullptr, Divider::Box::thin);
    column->addWidget(divider);
    auto* bar = new QWidget;
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Window);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(10, 4, 10, 4);
    barLayout->setSpacing(6);
    auto* dot = new QLabel;
    dot->setFixedSize(7, 7);
    dot_ = dot;
    auto* target = new MiddleElidedLabel;
    QFont mono = monospaceFont();
    mono.setPointSizeF(UiStyle::font(11).pointSizeF());
    target->setFont(mono);
    target->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    target_ = target;
    status_ = UiStyle::plainLabel(QString());
    status_->setFont(UiStyle::font(11));
    status_->setStyleSheet(QStringLiteral("color: %1").arg(secondary.name(QColor::HexArgb)));
    barReconnect_ = new QPushButton(tr("Reconnect"));
    barReconnect_->setFont(UiStyle::font(11));
    barLayout->addWidget(dot, 0, Qt::AlignVCenter);
    barLayout->addWidget(target_, 1, Qt::AlignVCenter);
    barLayout->addWidget(status_, 0, Qt::AlignVCenter);
    barLayout->addStretch(0);
    barLayout->addWidget(barReconnect_, 0, Qt::AlignVCenter);
    column->addWidget(bar);

    for (QPushButton* b : {overlayReconnect_, barReconnect_})
        connect(b, &QPushButton::clicked, this, [this] {
            if (model_) model_->reconnect();
        });
    if (model_) {
        connect(model_, &SSHTerminalModel::phaseChanged, this, &SSHTerminalView::refresh);
        connect(model_, &SSHTerminalModel::targetChanged, this, &SSHTerminalView::refreshTarget);
        connect(model_, &SSHTerminalModel::trustChallengeChanged, this, &SSHTerminalView::refreshTrust);
        connect(model_, &SSHTerminalModel::startupCommandToApproveChanged, this,
                &SSHTerminalView::refreshStartupQuestion);
        if (Connection* c = model_->connection()) {
            connect(c, &Connection::nameChanged, this, [this] {
                refresh();
                refreshTarget();
            });
            // A new connection id starts again, as a new view would.
            connect(c, &Connection::idChanged, this, [this] {
                if (isVisible()) start();
            });
        }
    }
    refresh();
    refreshTarget();
    refreshTrust();
    refreshStartupQuestion();
}

SSHTerminalView::~SSHTerminalView() {
    if (sheet_) delete sheet_.data();
}

void SSHTerminalView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    start();
}

void SSHTerminalView::start() {
    // The future is dropped, never cancelled: leaving the tab must not stop the attempt.
    if (model_) (void)model_->startIfNeeded();
}

void SSHTerminalView::refresh() {
    using Kind = SSHTerminalModel::PhaseKind;
    const SSHTerminalModel::Phase phase = model_ ? model_->phase() : SSHTerminalModel::Phase::ended();
    const QString name = model_ && model_->connection() ? model_->connection()->name() : QString();
    switch (phase.kind) {
    case Kind::idle:
    case Kind::connecting:
        dotColor_ = UiStyle::orange();
        status_->setText(tr("Connecting…"));
        static_cast<MiddleElidedLabel*>(connectingLabel_)
            ->setFullText(QStringLiteral("Connecting to ") + name + QStringLiteral("…"));
        overlayPages_->setCurrentIndex(0);
        overlay_->show();
        barReconnect_->hide();
        break;
    case Kind::ready:
        dotColor_ = UiStyle::green();
        status_->setText(tr("Connected"));
        overlay_->hide();
        barReconnect_->hide();
        break;
    case Kind::ended:
        dotColor_ = UiStyle::secondary(palette());
        status_->setText(tr("Disconnected"));
        endedMessage_->setText(phase.message.value_or(QStringLiteral("Session ended")));
        overlayPages_->setCurrentIndex(1);
        overlay_->show();
        barReconnect_->show();
        break;
    }
    static_cast<QLabel*>(dot_)->setPixmap(statusDot(dotColor_));
    // A veil over the terminal rather than an opacity effect on it: an effect blends the
    // terminal over the window's old pixels, since the terminal says it paints each of its own.
    dim_->setVisible(phase.kind != Kind::ready);
}

void SSHTerminalView::refreshTarget() {
    QString text = model_ ? model_->target() : QString();
    if (text.isEmpty() && model_ && model_->connection()) text = model_->connection()->name();
    targetFull_ = text;
    static_cast<MiddleElidedLabel*>(target_)->setFullText(text);
}

void SSHTerminalView::refreshTrust() {
    const std::optional<TrustChallenge> challenge = model_ ? model_->trustChallenge() : std::nullopt;
    if (sheet_) {
        // A new challenge gets a new sheet; a cleared one closes it without an answer.
        TrustSheet* old = sheet_.data();
        sheet_ = nullptr;
        old->hide();
        old->deleteLater();
    }
    if (!challenge) return;
    QPointer<SSHTerminalModel> model = model_;
    auto* sheet = new TrustSheet(*challenge, std::nullopt, true, this);
    connect(sheet, &TrustSheet::trustOnceRequested, sheet, [model] {
        if (model) model->trustOnce();
    });
    connect(sheet, &TrustSheet::trustAlwaysRequested, sheet, [model] {
        if (model) model->trustAlways();
    });
    connect(sheet, &TrustSheet::cancelRequested, sheet, [model] {
        if (model) model->setTrustChallenge(std::nullopt);
    });
    sheet->setWindowModality(Qt::WindowModal);
    sheet_ = sheet;
    sheet->open();
}

void SSHTerminalView::refreshStartupQuestion() {
    const std::optional<QString> command = model_ ? model_->startupCommandToApprove() : std::nullopt;
    if (!command) {
        startupBar_->hide();
        return;
    }
    // Shown exactly as it would be typed: control and direction-changing characters appear as
    // visible codes, so that nothing in the file can make it read as another command.
    QString shown;
    for (const QChar c : *command) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            shown += QStringLiteral("<U+%1>").arg(
                QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0')));
        else
            shown.append(c);
    }
    startupText_->setText(tr("This connection was imported with a startup command. Run it on the server?") +
                          QLatin1Char('\n') + shown);
    startupBar_->show();
}

QString SSHTerminalView::overlayText() const {
    if (!overlay_->isVisibleTo(const_cast<SSHTerminalView*>(this))) return {};
    return overlayPages_->currentIndex() == 0 ? static_cast<MiddleElidedLabel*>(connectingLabel_)->fullText()
                                              : endedMessage_->text();
}

QString SSHTerminalView::statusText() const { return status_->text(); }

QColor SSHTerminalView::dotColor() const { return dotColor_; }

QString SSHTerminalView::targetText() const { return targetFull_; }

QString SSHTerminalView::shownTargetText() const { return target_->text(); }

bool SSHTerminalView::isOverlayShown() const { return overlay_->isVisibleTo(const_cast<SSHTerminalView*>(this)); }

bool SSHTerminalView::isEndedOverlay() const { return isOverlayShown() && overlayPages_->currentIndex() == 1; }

qreal SSHTerminalView::terminalOpacity() const {
    return dim_->isVisibleTo(const_cast<SSHTerminalView*>(this)) ? dimmedOpacity : 1.0;
}

#include "moc_SSHTerminalView.cpp"
