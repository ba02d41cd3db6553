#include "scm/ui/GitCommitSummary.h"

#include "common/MonospaceFont.h"
#include "widgets/ui/UiStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

QLabel* summaryPart(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    QLabel* label = UiStyle::plainLabel(text);
    label->setParent(parent);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

}  // namespace

GitCommitSummary::GitCommitSummary(const GitEngine::Commit& commit, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_subject = new ElidedLabel(commit.subject, UiStyle::font(12), palette().color(QPalette::WindowText), 2, this);
    m_subject->setObjectName(QStringLiteral("gitCommitSubject"));
    column->addWidget(m_subject);

    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    QFont mono = monospaceFont();
    mono.setPointSizeF(10 * 0.75);
    m_hash = summaryPart(shortHash(commit.hash), mono, UiStyle::orange(), this);
    m_hash->setObjectName(QStringLiteral("gitCommitHash"));
    m_author = summaryPart(commit.author, UiStyle::font(10), UiStyle::secondary(palette()), this);
    m_author->setObjectName(QStringLiteral("gitCommitAuthor"));
    m_author->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_date = summaryPart(commit.date, UiStyle::font(10), UiStyle::tertiary(palette()), this);
    m_date->setObjectName(QStringLiteral("gitCommitDate"));
    line->addWidget(m_hash);
    line->addWidget(m_author, 1);
    line->addSpacing(4);
    line->addWidget(m_date);
    column->addLayout(line);
}

#include "moc_GitCommitSummary.cpp"
