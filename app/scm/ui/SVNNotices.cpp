/*
 * Builds the two centred notices that take the place of a tab's content: a general one with a
 * replaceable reason, and one for a missing svn tool with a command to copy. Neither checks
 * anything itself. Their "Check Again" buttons just pass the click on as a signal, and whoever
 * shows the notice decides what to read again.
 */
#include "scm/ui/SVNNotices.h"

#include "scm/SVNEngine.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The parent must not be null: its pixel ratio decides the resolution of the symbol, so that it is
// sharp on a scaled screen.
QLabel* svnSymbolLabel(const QString& symbol, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(SymbolCatalog::pixmap(symbol, 28, color, parent->devicePixelRatioF()));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Returns the label empty; the caller sets the text. It wraps, and it can be selected with the
// mouse so that a reason can be copied. The colour comes from the parent's palette, so here too a
// parent is required.
QLabel* svnDetailText(QWidget* parent) {
    auto* label = UiStyle::plainLabel(QString());
    label->setParent(parent);
    label->setFont(UiStyle::font(11.5));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, UiStyle::secondary(parent->palette()));
    label->setPalette(p);
    return label;
}

}  // namespace

SVNNotice::SVNNotice(const QString& symbol, const QString& title, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);
    // This stretch and the one at the end share the spare height equally, which centres the notice
    // vertically.
    column->addStretch(1);
    column->addWidget(svnSymbolLabel(symbol, UiStyle::orange(), this));
    title_ = UiStyle::plainLabel(title);
    title_->setParent(this);
    title_->setFont(UiStyle::font(14, QFont::DemiBold));
    title_->setAlignment(Qt::AlignCenter);
    column->addWidget(title_);
    detail_ = svnDetailText(this);
    detail_->setContentsMargins(40, 0, 40, 0);
    column->addWidget(detail_);
    checkAgain_ = new QPushButton(tr("Check Again"), this);
    column->addSpacing(4);
    // The alignment keeps the button at its natural width instead of stretching it across the
    // column.
    column->addWidget(checkAgain_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // One signal is connected straight to another, so the click goes on without a slot between.
    connect(checkAgain_, &QPushButton::clicked, this, &SVNNotice::checkAgainRequested);
}

// May be called again whenever the reason changes; until the first call the detail line is empty.
void SVNNotice::setDetail(const QString& detail) { detail_->setText(detail); }

// Names the folders where svn is looked for, not the files: a known place "/usr/bin/svn" appears
// as "/usr/bin". The list comes from SVNEngine::knownPlaces(), so the text follows that list when
// it changes. The sentence ends in a colon because the command stands right below it.
QString SVNToolMissingNotice::explanation() {
    QStringList folders;
    for (const QString& place : SVNEngine::knownPlaces()) folders.append(QFileInfo(place).path());
    return QStringLiteral("This tab uses the svn command-line tool, and Orvel didn’t find it in ") +
           folders.join(QStringLiteral(", ")) + QStringLiteral(". Install it with apt, then check again:");
}

SVNToolMissingNotice::SVNToolMissingNotice(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(10);
    column->addStretch(1);
    column->addWidget(svnSymbolLabel(QStringLiteral("shippingbox"), UiStyle::secondary(palette()), this));
    auto* title = UiStyle::plainLabel(QStringLiteral("Subversion isn’t installed"));
    title->setParent(this);
    title->setFont(UiStyle::font(14, QFont::DemiBold));
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    explanation_ = svnDetailText(this);
    explanation_->setText(explanation());
    // Limits the line length of the wrapped text, which would otherwise run across the whole tab.
    explanation_->setMaximumWidth(440);
    column->addWidget(explanation_, 0, Qt::AlignHCenter);
    auto* commandRow = new QHBoxLayout;
    commandRow->setSpacing(8);
    command_ = UiStyle::plainLabel(installCommand());
    command_->setParent(this);
    command_->setFont(QFont(QStringLiteral("monospace"), 12));
    command_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    command_->setContentsMargins(10, 6, 10, 6);
    // Without this the label would not paint its Window colour, and the tint set below would not
    // be seen.
    command_->setAutoFillBackground(true);
    QPalette p = command_->palette();
    p.setColor(QPalette::Window, UiStyle::withOpacity(UiStyle::secondary(palette()), 0.12));
    command_->setPalette(p);
    copy_ = new QPushButton(tr("Copy"), this);
    commandRow->addStretch(1);
    commandRow->addWidget(command_);
    commandRow->addWidget(copy_);
    commandRow->addStretch(1);
    column->addLayout(commandRow);
    checkAgain_ = new QPushButton(tr("Check Again"), this);
    checkAgain_->setDefault(true);
    column->addSpacing(4);
    column->addWidget(checkAgain_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // Takes the command from installCommand(), as the label does, so the text shown and the text
    // copied are the same. The function is static, so the lambda needs no widget.
    connect(copy_, &QPushButton::clicked, this, [] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(installCommand());
    });
    connect(checkAgain_, &QPushButton::clicked, this, &SVNToolMissingNotice::checkAgainRequested);
}

#include "moc_SVNNotices.cpp"
