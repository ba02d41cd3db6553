#include "automation/ui/AutomationRequestsView.h"
#include "automation/ui/AutomationRequestsViewTesting.h"

#include "automation/approvals/AutomationRequestCenter.h"
#include "automation/approvals/GrantTable.h"
#include "automation/approvals/RequestApprovals.h"
#include "automation/approvals/TrustRequestCenter.h"
#include "widgets/ui/LibraryHeader.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

AutomationRequestsView::AutomationRequestsView(ModelContext* context, AutomationRequestCenter& requests,
                                               TrustRequestCenter& trust, QWidget* parent)
    : QWidget(parent), context_(context), requests_(requests), trust_(trust) {
    setObjectName(QStringLiteral("automationRequestsView"));
    const QPalette pal = palette();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    clearHistory_ = new QPushButton(QStringLiteral("Clear History\u2026"));
    clearHistory_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    header_ = new LibraryHeader(QStringLiteral("Automation Requests"), QString(), clearHistory_);
    column->addWidget(header_);
    auto* divider = new Divider();
    column->addWidget(divider);

    pages_ = new QStackedWidget;
    empty_ = new QWidget;
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(6);
    emptyColumn->addStretch(1);
    auto* glyph = new QLabel;
    glyph->setPixmap(SymbolCatalog::pixmap(QStringLiteral("tray"), 34, UiStyle::tertiary(pal), devicePixelRatioF()));
    emptyColumn->addWidget(glyph, 0, Qt::AlignHCenter);
    emptyColumn->addSpacing(10);
    QLabel* emptyTitle = UiStyle::plainLabel(QStringLiteral("No Requests"));
    emptyTitle->setObjectName(QStringLiteral("emptyTitle"));
    emptyTitle->setFont(UiStyle::font(17, QFont::DemiBold));
    emptyColumn->addWidget(emptyTitle, 0, Qt::AlignHCenter);
    QLabel* emptyText = UiStyle::plainLabel(
        QStringLiteral("When automation asks for something it may not do on its own, such as deleting a connection, "
                       "trusting a server's host key, running commands on a server, using a folder outside the folder "
                       "limit, or reading a secret, the question appears here for you to approve or decline. Nothing "
                       "happens until you answer."));
    emptyText->setFont(UiStyle::font(13));
    UiStyle::setTextColor(emptyText, UiStyle::secondary(pal));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setWordWrap(true);
    emptyText->setMaximumWidth(460);
    emptyColumn->addWidget(emptyText, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    pages_->addWidget(empty_);

    list_ = new QScrollArea;
    list_->setWidgetResizable(true);
    list_->setFrameShape(QFrame::NoFrame);
    // Rows wrap their texts; nothing may widen the list past the window.
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* holder = new QWidget;
    auto* holderColumn = new QVBoxLayout(holder);
    holderColumn->setContentsMargins(16, 0, 16, 12);
    holderColumn->setSpacing(0);
    sectionColumn_ = new QVBoxLayout;
    sectionColumn_->setSpacing(0);
    holderColumn->addLayout(sectionColumn_);
    holderColumn->addStretch(1);
    list_->setWidget(holder);
    pages_->addWidget(list_);
    column->addWidget(pages_, 1);

    tick_ = new QTimer(this);
    tick_->setInterval(tickMilliseconds);
    connect(tick_, &QTimer::timeout, this, &AutomationRequestsView::refresh);
    tick_->start();
    connect(clearHistory_, &QPushButton::clicked, this, &AutomationRequestsView::confirmClear);
    connect(&requests_, &AutomationRequestCenter::requestsChanged, this, &AutomationRequestsView::refresh);
    connect(&trust_, &TrustRequestCenter::pendingChanged, this, &AutomationRequestsView::refresh);
    refresh();
}

namespace {
std::function<QDateTime()>& requestsViewTestClock() {
    static std::function<QDateTime()> clock;
    return clock;
}
}  // namespace

namespace AutomationRequestsViewTesting {
void setClock(std::function<QDateTime()> clock) { requestsViewTestClock() = std::move(clock); }
}  // namespace AutomationRequestsViewTesting

QDateTime AutomationRequestsView::now() const {
    const auto& clock = requestsViewTestClock();
    return clock ? clock() : QDateTime::currentDateTime();
}

QWidget* AutomationRequestsView::currentContent() const { return pages_->currentWidget(); }

RequestSection* AutomationRequestsView::section(const QString& title) const {
    for (RequestSection* s : sections_)
        if (s->title() == title) return s;
    return nullptr;
}

QString AutomationRequestsView::subtitle() const {
    const int waiting = requests_.pendingCount() + int(trust_.pending().size());
    const qsizetype answered = requests_.resolved().size();
    QString text = waiting > 0 ? QString::number(waiting) + QStringLiteral(" waiting for an answer")
                               : QStringLiteral("Nothing waiting on you");
    if (answered > 0) text += QStringLiteral(" \u00B7 ") + QString::number(answered) + QStringLiteral(" answered");
    return text;
}

void AutomationRequestsView::refresh() {
    const QList<AutomationRequestCenter::Request> pending = requests_.pending();
    const QList<AutomationRequestCenter::Request> resolved = requests_.resolved();
    const QList<TrustRequestCenter::Request> trusts = trust_.pending();
    const QDateTime at = now();
    const auto table = GrantTable::registered();
    const QList<GrantTable::Entry> grants = table ? table->active(at) : QList<GrantTable::Entry>();

    header_->setSubtitle(subtitle());
    clearHistory_->setVisible(!resolved.isEmpty());
    QScrollBar* bar = list_->verticalScrollBar();
    const int offset = bar->value();

    // The old rows may be the sender of what brought us here: they go once control is back.
    for (RequestSection* s : std::as_const(sections_)) {
        s->hide();
        s->deleteLater();
    }
    sections_.clear();
    if (pending.isEmpty() && resolved.isEmpty() && trusts.isEmpty() && grants.isEmpty()) {
        pages_->setCurrentWidget(empty_);
        return;
    }
    pages_->setCurrentWidget(list_);

    if (!pending.isEmpty() || !trusts.isEmpty()) {
        auto* waiting = new RequestSection(QStringLiteral("Waiting"));
        for (const TrustRequestCenter::Request& r : trusts) {
            auto* row = new TrustRequestRow(r);
            connect(row, &TrustRequestRow::acceptAsked, this, [this, r] { trust_.accept(r, context_); });
            connect(row, &TrustRequestRow::declineAsked, this, [this, r] { trust_.decline(r, context_); });
            waiting->addRow(row);
        }
        for (const AutomationRequestCenter::Request& r : pending) {
            auto* row = new PendingRequestRow(r);
            const QUuid id = r.id;
            connect(row, &PendingRequestRow::approveAsked, this, [this, id](std::optional<GrantSpan> span) {
                RequestApprovals::approve(requests_, id, span, context_);
            });
            connect(row, &PendingRequestRow::declineAsked, this,
                    [this, id] { RequestApprovals::decline(requests_, id, context_); });
            waiting->addRow(row);
        }
        sections_.append(waiting);
    }
    if (!grants.isEmpty()) {
        auto* allowed = new RequestSection(QStringLiteral("Allowed for Now"));
        for (const GrantTable::Entry& g : grants) {
            auto* row = new GrantRow(g, at);
            const TemporaryGrants::Scope scope = g.scope;
            connect(row, &GrantRow::endAsked, this, [this, scope] {
                TemporaryGrants::end(scope);
                ++grantsGeneration_;
                refresh();
            });
            allowed->addRow(row);
        }
        sections_.append(allowed);
    }
    if (!resolved.isEmpty()) {
        auto* history = new RequestSection(QStringLiteral("History"));
        for (const AutomationRequestCenter::Request& r : resolved) history->addRow(new ResolvedRequestRow(r));
        sections_.append(history);
    }
    for (RequestSection* s : std::as_const(sections_)) {
        sectionColumn_->addWidget(s);
        // Shown now, so the range below counts it.
        s->show();
    }
    // The 30-second tick rebuilds the list under a person reading it: the range follows the new
    // rows at once (setting the flag again lays the area out), so the offset is kept rather than
    // clamped to a list that is being refilled.
    list_->widget()->layout()->activate();
    list_->setWidgetResizable(true);
    bar->setValue(offset);
}

void AutomationRequestsView::confirmClear() {
    if (confirmation_) return;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Clear the request history?"),
                                QStringLiteral("Clear the request history?"), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("clearHistoryConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(QStringLiteral("Removes every answered request from this list. Pending requests stay, and "
                                           "the Automation Log keeps its own record of each decision."));
    QPushButton* clear = box->addButton(QStringLiteral("Clear History"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, clear] {
        if (box->clickedButton() == clear) requests_.clearHistory();
    });
    confirmation_ = box;
    box->open();
}

#include "moc_AutomationRequestsView.cpp"
