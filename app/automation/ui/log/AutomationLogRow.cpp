#include "automation/ui/log/AutomationLogRow.h"

#include "automation/approvals/AutomationLogFilter.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "common/MonospaceFont.h"
#include "widgets/ui/UiStyle.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

namespace {

QLabel* logRowLabel(const QString& text, qreal points, const QColor& color, QFont::Weight weight = QFont::Normal) {
    QLabel* label = UiStyle::plainLabel(text);
    label->setFont(UiStyle::font(points, weight));
    UiStyle::setTextColor(label, color);
    return label;
}

}  // namespace

AutomationLogRowData AutomationLogRowData::of(const AgentAuditEntry& e) {
    AutomationLogRowData d;
    d.id = e.id();
    d.at = e.at();
    d.source = entrySource(e.sourceRaw());
    d.verbClass = e.verbClass();
    d.command = e.command();
    d.connectionName = e.connectionName();
    d.workspaceName = e.workspaceName();
    d.caller = e.caller();
    d.path = e.path();
    d.outcome = e.outcome();
    d.transferSummary = e.transferSummary();
    d.durationMS = e.durationMS();
    d.succeeded = e.succeeded();
    return d;
}

QString AutomationLogRow::sourceAndCaller(const AutomationLogRowData& d) {
    const QString label = sourceLabel(d.source);
    if (d.caller.isEmpty() || d.caller == label) return label;
    return label + QStringLiteral(" \u00B7 ") + d.caller;
}

AutomationLogRow::AutomationLogRow(const AutomationLogRowData& data, QWidget* parent) : QWidget(parent), data_(data) {
    const QPalette pal = palette();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 2, 12, 2);
    column->setSpacing(3);

    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    command_ = logRowLabel(data.command, 12, pal.color(QPalette::WindowText));
    QFont mono = monospaceFont();
    mono.setPointSizeF(12 * 0.75);
    command_->setFont(mono);
    first->addWidget(command_, 0, Qt::AlignBaseline);
    if (!data.connectionName.isEmpty())
        first->addWidget(logRowLabel(data.connectionName, 12, UiStyle::secondary(pal)), 0, Qt::AlignBaseline);
    if (!data.workspaceName.isEmpty())
        first->addWidget(logRowLabel(QStringLiteral("\u00B7 ") + data.workspaceName, 11, UiStyle::tertiary(pal)), 0,
                         Qt::AlignBaseline);
    first->addStretch(1);
    status_ = data.succeeded ? logRowLabel(QStringLiteral("ok"), 11, UiStyle::secondary(pal))
                             : logRowLabel(QStringLiteral("Failed"), 11, UiStyle::red(), QFont::Medium);
    first->addWidget(status_, 0, Qt::AlignBaseline);
    column->addLayout(first);

    if (!data.succeeded) {
        // Two lines never need more than this; laying out a server's 10 KB error for every row
        // and width would stall the list. The tool tip keeps the whole text.
        constexpr qsizetype shownOutcome = 600;
        const QString shown = data.outcome.size() > shownOutcome
                                  ? data.outcome.left(shownOutcome) + QStringLiteral("\u2026")
                                  : data.outcome;
        outcome_ = new ElidedLabel(shown, UiStyle::font(11), UiStyle::red(), 2, this);
        outcome_->setToolTip(UiStyle::plainToolTip(data.outcome));
        column->addWidget(outcome_);
    }

    auto* details = new QHBoxLayout;
    details->setSpacing(6);
    source_ = logRowLabel(sourceAndCaller(data), 11, UiStyle::secondary(pal));
    details->addWidget(source_);
    if (!data.path.isEmpty()) {
        details->addWidget(logRowLabel(QStringLiteral("\u00B7"), 11, UiStyle::secondary(pal)));
        path_ = new MiddleElidedLabel(this);
        path_->setFont(UiStyle::font(11));
        UiStyle::setTextColor(path_, UiStyle::secondary(pal));
        path_->setFullText(data.path);
        details->addWidget(path_, 1);
    }
    details->addStretch(data.path.isEmpty() ? 1 : 0);
    QString tail = data.transferSummary;
    if (data.durationMS >= 1)
        tail += (tail.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("\u00B7 ") +
                QString::number(data.durationMS) + QStringLiteral("ms");
    tail += (tail.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("\u00B7 ") +
            QLocale().toString(data.at.toLocalTime(), QLocale::ShortFormat);
    time_ = logRowLabel(tail, 11, UiStyle::secondary(pal));
    details->addWidget(time_);
    column->addLayout(details);
}

QString AutomationLogRow::detailsText() const {
    return source_->text() + (data_.path.isEmpty() ? QString() : QStringLiteral(" \u00B7 ") + data_.path);
}

QString AutomationLogRow::timeText() const { return time_->text(); }

void AutomationLogRow::contextMenuEvent(QContextMenuEvent* event) {
    Q_EMIT contextMenuAsked(event->globalPos());
    event->accept();
}

#include "moc_AutomationLogRow.cpp"
