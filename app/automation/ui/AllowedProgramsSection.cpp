#include "automation/ui/AllowedProgramsSection.h"

#include "automation/approvals/ClientGate.h"
#include "automation/ui/PaneText.h"
#include "automation/ui/ServerPane.h"
#include "common/text/RelativeTime.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Name, path and the line under them; names and paths come from the programs, shown as written.
QWidget* programTexts(const QString& name, const QString& path, const QString& line, QWidget* parent) {
    auto* texts = new QWidget(parent);
    auto* column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    QLabel* title = UiStyle::plainLabel(name);
    title->setObjectName(QStringLiteral("name"));
    column->addWidget(title);
    auto* where = new MiddleElidedLabel(texts);
    where->setObjectName(QStringLiteral("path"));
    where->setFont(UiStyle::font(10));
    UiStyle::setTextColor(where, UiStyle::secondary(where->palette()));
    where->setFullText(path);
    column->addWidget(where);
    QLabel* detail = PaneText::secondary(line, 10, texts);
    detail->setTextFormat(Qt::PlainText);
    detail->setObjectName(QStringLiteral("detail"));
    column->addWidget(detail);
    return texts;
}

}  // namespace

AllowedProgramsSection::AllowedProgramsSection(ServerPane& pane, QWidget* parent) : QWidget(parent), pane_(pane) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    list_ = new QVBoxLayout;
    list_->setSpacing(8);
    column->addLayout(list_);
    empty_ = PaneText::secondary(emptyText, 13, this);
    empty_->setTextFormat(Qt::PlainText);
    column->addWidget(empty_);
    connect(&pane_, &ServerPane::approvalsChanged, this, &AllowedProgramsSection::rebuild);
    rebuild();
}

void AllowedProgramsSection::rebuild() {
    for (QWidget* row : rows_) row->deleteLater();
    rows_.clear();
    const QList<PendingClientApproval> pending = pane_.pendingApprovals();
    const QList<ClientApproval> saved = pane_.approvals();
    for (const PendingClientApproval& entry : pending) rows_.append(pendingRow(entry));
    if (!pending.isEmpty() || !saved.isEmpty())
        for (const ClientApproval& entry : saved) rows_.append(savedRow(entry));
    for (QWidget* row : rows_) list_->addWidget(row);
    empty_->setVisible(pending.isEmpty() && saved.isEmpty());
}

QWidget* AllowedProgramsSection::pendingRow(const PendingClientApproval& entry) {
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("pending"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    line->addWidget(
        programTexts(entry.name, entry.path, entry.signer + QStringLiteral(" · waiting for your answer"), row), 0,
        Qt::AlignVCenter);
    line->addStretch(1);
    auto* refuse = new QPushButton(QStringLiteral("Don\u2019t Allow"), row);
    auto* allow = new QPushButton(QStringLiteral("Allow"), row);
    line->addWidget(refuse, 0, Qt::AlignVCenter);
    line->addWidget(allow, 0, Qt::AlignVCenter);
    const QString key = entry.key;
    ClientGate* gate = &pane_.gate();
    connect(refuse, &QPushButton::clicked, gate, [gate, key] { gate->answerPending(key, false); });
    connect(allow, &QPushButton::clicked, gate, [gate, key] { gate->answerPending(key, true); });
    return row;
}

QWidget* AllowedProgramsSection::savedRow(const ClientApproval& entry) {
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("saved"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    line->addWidget(
        programTexts(entry.name, entry.path,
                     entry.signer + QStringLiteral(" · last used ") + RelativeTime::sinceNow(entry.lastSeen), row));
    line->addStretch(1);
    auto* allowed = new QCheckBox(row);
    allowed->setAccessibleName(QStringLiteral("Allowed"));
    allowed->setObjectName(QStringLiteral("allowed"));
    allowed->setChecked(entry.allowed);
    line->addWidget(allowed);
    auto* forget = new QToolButton(row);
    forget->setObjectName(QStringLiteral("forget"));
    forget->setIcon(SymbolCatalog::icon(QStringLiteral("trash"), 14, UiStyle::red()));
    forget->setAutoRaise(true);
    forget->setToolTip(QStringLiteral("Forget this program. It will be asked about again the next time it connects."));
    forget->setAccessibleName(QStringLiteral("Forget"));
    line->addWidget(forget);
    const QString key = entry.key;
    ClientGate* gate = &pane_.gate();
    connect(allowed, &QCheckBox::toggled, gate, [gate, key](bool on) { gate->setAllowed(key, on); });
    connect(forget, &QToolButton::clicked, gate, [gate, key] { gate->forget(key); });
    return row;
}

#include "moc_AllowedProgramsSection.cpp"
