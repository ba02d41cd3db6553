/*
 * Builds the two row widgets of the project files list: a tree row and a search result row. Each
 * constructor copies its node and lays out icon, name and state marks once. Neither class has a
 * setter, so a change in expansion, loading or unsaved state needs a new row. Names and folders go
 * through shownFileName before they reach a label or tooltip, while node() keeps the node as it
 * was passed in. A row changes nothing outside itself: a chevron click only comes out as
 * toggleRequested.
 */
#include "workspace/ui/ProjectFileRows.h"

#include "widgets/ui/text/MiddleElidedLabel.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "workspace/ui/FileIcon.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QToolButton>
#include <QTransform>
#include <QVBoxLayout>

namespace project_file_rows {

// Shared by the chevron and the blank box, so both take the same width at a given depth.
constexpr int boxSize = 14;

// The filled 6 × 6 circle that marks unsaved changes.
class ProjectDirtyDot : public QWidget {
public:
    explicit ProjectDirtyDot(QWidget* parent) : QWidget(parent) {
        setFixedSize(6, 6);
        setToolTip(QStringLiteral("Unsaved changes"));
        setAccessibleName(QStringLiteral("Unsaved changes"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A pen would stroke an outline beyond the ellipse's rectangle, which the 6 pixel widget
        // would clip.
        painter.setPen(Qt::NoPen);
        painter.setBrush(UiStyle::secondary(palette()));
        painter.drawEllipse(rect());
    }
};

// One line cut at its head, so the end of a long folder path stays visible.
class ProjectHeadElidedLabel : public QLabel {
public:
    explicit ProjectHeadElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
        setTextFormat(Qt::PlainText);
        // Ignoring the text's width lets the layout make the label narrower than its path;
        // otherwise a long folder would widen the row instead of being cut.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        elide();
    }
    QString fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    // Cuts from full_ rather than from the text on show, so widening the row brings back
    // characters dropped at a smaller width.
    void elide() { setText(fontMetrics().elidedText(full_, Qt::ElideLeft, std::max(0, width()))); }
    QString full_;
};

QString fileName(const ProjectFileNode& node) { return QFileInfo(node.url.toLocalFile()).fileName(); }

}  // namespace project_file_rows
using namespace project_file_rows;

// The indent is the layout's left margin: depth 3 gives 3 * 16 = 48 pixels, and a negative depth
// counts as 0.
ProjectFileRow::ProjectFileRow(const ProjectFileNode& node, int depth, bool isExpanded, bool isLoading, bool isDirty,
                               QWidget* parent)
    : QWidget(parent), node_(node) {
    const QString name = shownFileName(fileName(node));
    setToolTip(UiStyle::plainToolTip(name));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(std::max(0, depth) * indentPerLevel, 0, 0, 0);
    row->setSpacing(4);
    if (node.isFolder) {
        disclosure_ = new QToolButton(this);
        disclosure_->setAutoRaise(true);
        disclosure_->setFixedSize(boxSize, boxSize);
        // A click on the chevron leaves the keyboard focus where it was.
        disclosure_->setFocusPolicy(Qt::NoFocus);
        QPixmap chevron = SymbolCatalog::pixmap(QStringLiteral("chevron.right"), 9, UiStyle::secondary(palette()),
                                                devicePixelRatioF());
        // Qt's y axis points down, so +90 degrees turns clockwise and the right-pointing chevron
        // points down.
        if (isExpanded) chevron = chevron.transformed(QTransform().rotate(90));
        disclosure_->setIcon(QIcon(chevron));
        disclosure_->setAccessibleName(isExpanded ? QStringLiteral("Collapse") : QStringLiteral("Expand"));
        connect(disclosure_, &QToolButton::clicked, this, &ProjectFileRow::toggleRequested);
        row->addWidget(disclosure_);
    } else {
        // Lines file names up with folder names.
        auto* box = new QWidget(this);
        box->setFixedSize(boxSize, boxSize);
        row->addWidget(box);
    }
    row->addWidget(new FileIconView(node, 16, this));
    name_ = new MiddleElidedLabel(this);
    name_->setFullText(name);
    // A label without a tooltip passes the hover on to the row, whose tooltip has the whole name.
    name_->setToolTip(QString());
    row->addWidget(name_, 0);
    if (isLoading) {
        auto* bar = new QProgressBar(this);
        // An equal minimum and maximum of 0 makes Qt draw a busy indicator with no percentage.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedSize(24, 8);
        progress_ = bar;
        row->addWidget(bar);
    }
    if (isDirty) {
        dot_ = new ProjectDirtyDot(this);
        row->addWidget(dot_);
    }
    // Takes the leftover width, so the bar and the dot stay beside the name instead of moving to
    // the right edge.
    row->addStretch(1);
}

int ProjectFileRow::indent() const { return layout()->contentsMargins().left(); }
QString ProjectFileRow::nameText() const { return name_->fullText(); }

ProjectFileSearchRow::ProjectFileSearchRow(const ProjectFileNode& node, const QString& relativePath, QWidget* parent)
    : QWidget(parent), node_(node) {
    setToolTip(UiStyle::plainToolTip(shownFileName(relativePath)));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);
    row->addWidget(new FileIconView(node, 16, this));
    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    name_ = new MiddleElidedLabel(this);
    name_->setFullText(shownFileName(fileName(node)));
    name_->setToolTip(QString());
    lines->addWidget(name_);
    auto* folder = new ProjectHeadElidedLabel(shownFileName(folderPart(relativePath)), this);
    folder->setFont(UiStyle::font(10.5));
    UiStyle::setTextColor(folder, UiStyle::secondary(folder->palette()));
    folder_ = folder;
    lines->addWidget(folder_);
    row->addLayout(lines, 1);
}

QString ProjectFileSearchRow::nameText() const { return name_->fullText(); }
// The cast holds because the constructor is the one place that sets folder_, and it stores a
// ProjectHeadElidedLabel.
QString ProjectFileSearchRow::folderText() const { return static_cast<ProjectHeadElidedLabel*>(folder_)->fullText(); }
QString ProjectFileSearchRow::shownFolderText() const { return folder_->text(); }

// Trailing slashes go first, so a folder's own name is not taken for its parent: "src/ui/" becomes
// "src/ui" and gives "src". "main.cpp" has no slash and gives "", while "/etc" and "/" both give
// "/".
QString ProjectFileSearchRow::folderPart(const QString& relativePath) {
    QString path = relativePath;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return QString();
    if (slash == 0) return QStringLiteral("/");
    return path.left(slash);
}

#include "moc_ProjectFileRows.cpp"
