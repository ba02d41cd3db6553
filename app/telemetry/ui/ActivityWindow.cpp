/*
 * Shows the activity feed in one reusable window with a filter bar, a two-line row list and a
 * clear button. A control changes the feed model, the model signals back, and syncFromModel copies
 * the model's state into the widgets with their signals blocked, so the model stays the one source
 * of truth and no loop arises. The list model keeps its own copy of the rows, which the delegate
 * paints straight from the row structs. The frame is saved shortly after a move or resize and at
 * once on closing. showActivityWindow reuses the window as long as it exists.
 */
#include "telemetry/ui/ActivityWindow.h"

#include "common/prefs/OrvelPreferences.h"
#include "library/store/ModelContainer.h"
#include "telemetry/activity/ActivityFeedModel.h"
#include "widgets/ui/ListSearchField.h"
#include "widgets/ui/UiStyle.h"
#include "common/MonospaceFont.h"

#include <QAbstractListModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Our own drawings of the symbols the rows name, in the row's colour.
void drawSymbol(QPainter* p, const QRectF& box, const QString& name, const QColor& color) {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // The symbol is drawn in the largest square that fits, centred in the box, and at() maps 0..1
    // to that square. The delegate's 14 × 11 box gives s = 11, so the square starts 1.5 to the
    // right of the box and the pen is 1.1 wide.
    const qreal s = qMin(box.width(), box.height());
    const QRectF r(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    const auto at = [&](qreal x, qreal y) { return QPointF(r.left() + x * s, r.top() + y * s); };
    QPen pen(color, qMax<qreal>(1.0, s / 10), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p->setPen(pen);
    p->setBrush(Qt::NoBrush);
    if (name == QLatin1String("arrow.up.arrow.down")) {
        p->drawLine(at(0.3, 0.85), at(0.3, 0.15));
        p->drawPolyline(QList<QPointF>{at(0.12, 0.33), at(0.3, 0.15), at(0.48, 0.33)});
        p->drawLine(at(0.7, 0.15), at(0.7, 0.85));
        p->drawPolyline(QList<QPointF>{at(0.52, 0.67), at(0.7, 0.85), at(0.88, 0.67)});
    } else if (name == QLatin1String("folder")) {
        QPainterPath path;
        path.moveTo(at(0.08, 0.82));
        path.lineTo(at(0.08, 0.22));
        path.lineTo(at(0.4, 0.22));
        path.lineTo(at(0.48, 0.32));
        path.lineTo(at(0.92, 0.32));
        path.lineTo(at(0.92, 0.82));
        path.closeSubpath();
        p->drawPath(path);
    } else if (name == QLatin1String("arrow.triangle.branch")) {
        p->drawLine(at(0.3, 0.9), at(0.3, 0.1));
        p->drawLine(at(0.3, 0.55), at(0.7, 0.3));
        p->drawLine(at(0.7, 0.3), at(0.7, 0.1));
    } else if (name == QLatin1String("point.3.connected.trianglepath.dotted")) {
        p->drawLine(at(0.2, 0.8), at(0.5, 0.2));
        p->drawLine(at(0.5, 0.2), at(0.8, 0.8));
        // The brush set here fills the three dots; restore() at the end undoes it for the caller.
        p->setBrush(color);
        for (const QPointF& c : {at(0.2, 0.8), at(0.5, 0.2), at(0.8, 0.8)}) p->drawEllipse(c, s * 0.1, s * 0.1);
    } else if (name == QLatin1String("square.and.pencil")) {
        p->drawPolyline(QList<QPointF>{at(0.55, 0.15), at(0.12, 0.15), at(0.12, 0.88), at(0.85, 0.88), at(0.85, 0.45)});
        p->drawLine(at(0.42, 0.58), at(0.88, 0.12));
    } else if (name == QLatin1String("books.vertical")) {
        p->drawRect(QRectF(at(0.1, 0.15), at(0.35, 0.88)));
        p->drawRect(QRectF(at(0.4, 0.15), at(0.62, 0.88)));
        p->drawLine(at(0.7, 0.2), at(0.9, 0.86));
    } else if (name == QLatin1String("terminal")) {
        p->drawRoundedRect(QRectF(at(0.05, 0.15), at(0.95, 0.85)), s * 0.1, s * 0.1);
        p->drawPolyline(QList<QPointF>{at(0.22, 0.35), at(0.38, 0.5), at(0.22, 0.65)});
        p->drawLine(at(0.48, 0.66), at(0.72, 0.66));
    } else {
        // "sparkles": a large four-pointed star and a small one.
        const auto star = [&](QPointF c, qreal radius) {
            QPainterPath path;
            // The control points sit 0.28 × 0.3 = 0.084 of the radius from the centre on each
            // axis, which pulls the sides inwards and leaves four sharp points.
            const qreal w = radius * 0.28;
            path.moveTo(c.x(), c.y() - radius);
            path.quadTo(c.x() + w * 0.3, c.y() - w * 0.3, c.x() + radius, c.y());
            path.quadTo(c.x() + w * 0.3, c.y() + w * 0.3, c.x(), c.y() + radius);
            path.quadTo(c.x() - w * 0.3, c.y() + w * 0.3, c.x() - radius, c.y());
            path.quadTo(c.x() - w * 0.3, c.y() - w * 0.3, c.x(), c.y() - radius);
            p->fillPath(path, color);
        };
        // A name that matches none of the branches above also ends here, so a row with an unknown
        // icon still gets a symbol.
        star(at(0.42, 0.58), s * 0.42);
        star(at(0.8, 0.22), s * 0.2);
    }
    p->restore();
}

// Derived from the palette's text colour instead of a fixed grey, so it keeps its contrast on
// light and dark themes.
QColor secondary(const QPalette& palette) {
    QColor c = palette.color(QPalette::Text);
    c.setAlphaF(0.6f);
    return c;
}

QColor tertiary(const QPalette& palette) {
    QColor c = palette.color(QPalette::Text);
    c.setAlphaF(0.4f);
    return c;
}

const QColor agentPurple(175, 82, 222);
const QColor failureRed(255, 59, 48);

// Row height and row painting both depend on these fonts: sizeHint and paint must ask for the same
// sizes and weights, or the second line no longer fits the row.
QFont systemFont(qreal points, QFont::Weight weight = QFont::Normal, bool monospaced = false) {
    QFont font = monospaced ? monospaceFont() : QApplication::font();
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

// The rows as a list for the view; a fresh copy each time the feed model changes.
class ActivityListModel : public QAbstractListModel {
public:
    // Carries the row number, not the row itself; the delegate uses it to fetch the whole struct
    // through row().
    static constexpr int rowRole = Qt::UserRole + 1;

    explicit ActivityListModel(ActivityFeedModel* feed, QObject* parent) : QAbstractListModel(parent), feed_(feed) {
        // The first copy is taken by hand, because rowsChanged reports later changes only.
        rows_ = feed_->rows();
        connect(feed_, &ActivityFeedModel::rowsChanged, this, [this]() {
            // The copy is swapped between begin and end of a reset, so the view drops its old
            // indexes before the row count changes. A reset also loses the view's selection.
            beginResetModel();
            rows_ = feed_->rows();
            endResetModel();
        });
    }
    // A valid parent has no children: this is a flat list, and Qt's model contract expects 0 here.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rows_.size()) return {};
        const ActivityRow& row = rows_.at(index.row());
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return row.action;
        if (role == rowRole) return QVariant::fromValue(index.row());
        return {};
    }
    // Does no range check of its own, and the reference holds only until the next rowsChanged
    // replaces the list. Use it within one paint and don't keep it.
    const ActivityRow& row(int n) const { return rows_.at(n); }

private:
    // Borrowed, not owned. It is read in the constructor and in the rowsChanged handler, which Qt
    // disconnects when either object is destroyed.
    ActivityFeedModel* feed_;
    QList<ActivityRow> rows_;
};

// A row: the symbol, the action, the detail, "failed" and the time on the first line; the
// connection, the agent's label, the summary and the failure on the second.
class ActivityRowDelegate : public QStyledItemDelegate {
public:
    static constexpr int symbolWidth = 14;
    static constexpr int spacing = 6;
    static constexpr int lineGap = 2;
    static constexpr int inset = 10;

    explicit ActivityRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        const int first = QFontMetrics(systemFont(12, QFont::Medium)).height();
        const int second = QFontMetrics(systemFont(10.5)).height();
        // Must match the offsets in paint: 5 above and 4 below the area make up the last 1 + 8,
        // and the first 1 is the gap before the top line. With line heights of 18 and 16 the row
        // is 1 + 18 + 2 + 16 + 1 + 8 = 46 high.
        return QSize(option.rect.width(), 1 + first + lineGap + second + 1 + 8);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The cast is unchecked, so the view must use ActivityListModel directly; a proxy model in
        // between would make it invalid.
        const auto* list = static_cast<const ActivityListModel*>(index.model());
        const ActivityRow& row = list->row(index.data(ActivityListModel::rowRole).toInt());
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        // initStyleOption filled in the display text. Clearing it lets the style draw just the
        // background and selection, without the action appearing twice.
        background.text.clear();
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &background, p, option.widget);

        p->save();
        const QPalette& pal = option.palette;
        const QRect area = option.rect.adjusted(inset, 5, -inset, -4);
        const QFont actionFont = systemFont(12, QFont::Medium);
        const QFont detailFont = systemFont(12, QFont::Normal, true);
        const QFont small = systemFont(10.5);
        const QFontMetrics am(actionFont), dm(detailFont), sm(small);

        // First line.
        const int top = area.top() + 1;
        // The texts of the first line share this baseline, taken from the action's font, so the
        // smaller time and "failed" line up with the action.
        const int baseline = top + am.ascent();
        int x = area.left();
        const QColor accent = row.isAgent ? agentPurple : pal.color(QPalette::Highlight);
        drawSymbol(p, QRectF(x, top + (am.height() - 11) / 2.0, symbolWidth, 11), row.icon, accent);
        x += symbolWidth + spacing;

        // Right side first, so the texts on the left know how much room they have.
        int right = area.right();
        // right is the left edge of what has been drawn so far. With area.right() at 500, a time
        // 90 wide starts at 410, a "failed" 30 wide at 410 - 36 = 374, and the texts on the left
        // must end by 368.
        const QString time = QLocale::system().toString(row.at.toLocalTime(), QLocale::ShortFormat);
        right -= sm.horizontalAdvance(time);
        p->setFont(small);
        p->setPen(tertiary(pal));
        p->drawText(QPoint(right, baseline), time);
        if (!row.succeeded) {
            const QString failed = ActivityWindow::tr("failed");
            right -= spacing + sm.horizontalAdvance(failed);
            p->setPen(failureRed);
            p->drawText(QPoint(right, baseline), failed);
        }
        right -= spacing;

        p->setFont(actionFont);
        p->setPen(pal.color(QPalette::Text));
        // The action takes its room first and the detail gets the rest. With x at 30, a limit of
        // 368 and an action 120 wide, x moves to 156 and the detail has 212 left. qMax keeps the
        // width from going negative in a very narrow row.
        const QString action = am.elidedText(row.action, Qt::ElideRight, qMax(0, right - x));
        p->drawText(QPoint(x, baseline), action);
        x += am.horizontalAdvance(action) + spacing;
        if (!row.detail.isEmpty() && x < right) {
            p->setFont(detailFont);
            p->setPen(secondary(pal));
            p->drawText(QPoint(x, baseline), dm.elidedText(row.detail, Qt::ElideMiddle, right - x));
        }

        // Second line.
        const int baseline2 = top + am.height() + lineGap + sm.ascent();
        // The 20 equals symbolWidth + spacing, which puts the second line under the action's text;
        // change them together.
        x = area.left() + 20;
        p->setFont(small);
        // Each call draws at x and moves it on, so the order of the calls is the order on screen.
        // A part that would start at or beyond the right edge is skipped. The failure reason,
        // which comes last, is the one shortened to the room left.
        const auto part = [&](const QString& text, const QColor& color, bool elide) {
            if (x >= area.right()) return;
            const QString shown = elide ? sm.elidedText(text, Qt::ElideMiddle, area.right() - x) : text;
            p->setPen(color);
            p->drawText(QPoint(x, baseline2), shown);
            x += sm.horizontalAdvance(shown) + spacing;
        };
        if (!row.connectionName.isEmpty()) part(row.connectionName, secondary(pal), false);
        if (row.isAgent) part(ActivityWindow::tr("· %1").arg(row.agentLabel), secondary(pal), false);
        if (!row.trailing.isEmpty()) part(ActivityWindow::tr("· %1").arg(row.trailing), secondary(pal), false);
        if (!row.failureReason.isEmpty()) part(ActivityWindow::tr("· %1").arg(row.failureReason), failureRed, true);
        p->restore();
    }
};

// A QPointer, so it turns null by itself if the window is destroyed, and showActivityWindow then
// makes a new one.
QPointer<ActivityWindow>& sharedWindow() {
    static QPointer<ActivityWindow> window;
    return window;
}

}  // namespace

ActivityWindow::ActivityWindow(ModelContainer* container, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMaximizeButtonHint) {
    setWindowTitle(QStringLiteral("Activity"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Made before the widgets, because the list model, the connections and syncFromModel all use
    // it. Without a container it gets a null context.
    model_ = new ActivityFeedModel(container ? container->mainContext() : nullptr, this);

    // The filter bar.
    picker_ = new QComboBox(this);
    // The box's index is translated by categoryOfChoice and choiceOf, so both must follow the
    // order of categoryChoices.
    picker_->addItems(ActivityFeedModel::categoryChoices());
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    picker_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    failuresOnly_ = new QCheckBox(tr("Failures only"), this);
    failuresOnly_->setFont(systemFont(11));
    includeAgents_ = new QCheckBox(tr("Include agents"), this);
    includeAgents_->setFont(systemFont(11));
    includeAgents_->setToolTip(tr("Automation calls from the agent activity log, labeled with a sparkle"));
    search_ = new ListSearchField(QStringLiteral("Search activity"), 200, this);
    clear_ = new QPushButton(tr("Clear…"), this);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(10, 10, 10, 10);
    bar->setSpacing(10);
    bar->addWidget(picker_, 0, Qt::AlignVCenter);
    bar->addWidget(failuresOnly_, 0, Qt::AlignVCenter);
    bar->addWidget(includeAgents_, 0, Qt::AlignVCenter);
    bar->addStretch(1);
    bar->addWidget(search_, 0, Qt::AlignVCenter);
    bar->addWidget(clear_, 0, Qt::AlignVCenter);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    list_ = new QListView(this);
    list_->setModel(new ActivityListModel(model_, list_));
    list_->setItemDelegate(new ActivityRowDelegate(list_));
    // Lets the view measure one row and use that height for the rest, which holds because sizeHint
    // ignores the row's content.
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    empty_ = new QLabel(this);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    UiStyle::setTextColor(empty_, secondary(palette()));
    content_ = new QStackedWidget(this);
    content_->addWidget(list_);
    content_->addWidget(empty_);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addLayout(bar);
    stack->addWidget(line);
    stack->addWidget(content_, 1);

    connect(picker_, &QComboBox::currentIndexChanged, this,
            [this](int index) { model_->setCategory(ActivityFeedModel::categoryOfChoice(index)); });
    connect(failuresOnly_, &QCheckBox::toggled, model_, &ActivityFeedModel::setFailuresOnly);
    connect(includeAgents_, &QCheckBox::toggled, model_, &ActivityFeedModel::setIncludeAgents);
    connect(search_, &ListSearchField::textChanged, model_, &ActivityFeedModel::setSearchText);
    connect(clear_, &QPushButton::clicked, this, &ActivityWindow::confirmClear);
    // Must come after the list model is made: its constructor connected to the same signal first,
    // and Qt calls direct connections in the order they were made. syncFromModel therefore counts
    // the new rows, not the old ones.
    connect(model_, &ActivityFeedModel::rowsChanged, this, &ActivityWindow::syncFromModel);
    connect(model_, &ActivityFeedModel::filtersChanged, this, &ActivityWindow::syncFromModel);
    syncFromModel();

    // The frame: made at 720 × 480, content 760 × 520 with a minimum of 560 × 320, centred; a
    // frame kept from an earlier run then takes the centred one's place.
    resize(720, 480);
    setMinimumSize(560, 320);
    resize(760, 520);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    // With nothing saved, or with data restoreGeometry rejects, the centred frame above stays.
    if (const auto saved = OrvelPreferences::shared().defaults().string(QString::fromLatin1(frameKey)))
        restoreGeometry(QByteArray::fromBase64(saved->toLatin1()));

    frameTimer_ = new QTimer(this);
    frameTimer_->setSingleShot(true);
    frameTimer_->setInterval(400);
    connect(frameTimer_, &QTimer::timeout, this, &ActivityWindow::saveFrame);
    // moveEvent and resizeEvent use frameTimer_ once this is false, so the timer has to exist by
    // now.
    restoring_ = false;
}

ActivityWindow::~ActivityWindow() = default;

bool ActivityWindow::showsList() const { return content_->currentWidget() == list_; }

void ActivityWindow::saveFrame() {
    // Drops a pending save, so closing within the 400 ms wait writes the frame once, not twice.
    frameTimer_->stop();
    OrvelPreferences::shared().defaults().setString(QString::fromLatin1(frameKey),
                                                    QString::fromLatin1(saveGeometry().toBase64()));
}

void ActivityWindow::closeEvent(QCloseEvent* event) {
    saveFrame();
    // Hidden, not destroyed: the next opening shows this window with its filters.
    event->accept();
}

void ActivityWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Starting a running timer restarts its wait, so a drag is saved once it pauses: moves at 0,
    // 100 and 200 ms give one save at about 600 ms. Moves while the window is hidden are not
    // saved.
    if (!restoring_ && isVisible()) frameTimer_->start();
}

void ActivityWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!restoring_ && isVisible()) frameTimer_->start();
}

void ActivityWindow::syncFromModel() {
    // Without the blockers, setting a control would emit its change signal and write back into the
    // model. They last until the end of the method.
    const QSignalBlocker a(picker_), b(failuresOnly_), c(includeAgents_), d(search_);
    picker_->setCurrentIndex(ActivityFeedModel::choiceOf(model_->category()));
    failuresOnly_->setChecked(model_->failuresOnly());
    includeAgents_->setChecked(model_->includeAgents());
    includeAgents_->setEnabled(model_->includeAgentsEnabled());
    search_->setText(model_->searchText());
    clear_->setEnabled(model_->canClear());
    const bool none = list_->model()->rowCount() == 0;
    empty_->setText(none ? model_->emptyMessage() : QString());
    content_->setCurrentWidget(none ? static_cast<QWidget*>(empty_) : list_);
}

void ActivityWindow::confirmClear() {
    // dialog_ holds the question or the later warning, so a further click on Clear does nothing
    // while either is open.
    if (dialog_) return;
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(tr("Clear activity?"));
    box->setText(tr("Clear activity?"));
    box->setInformativeText(tr("Removes the activity feed on this device. The Automation Log is not affected."));
    QPushButton* clear = box->addButton(tr("Clear"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // Pressing Enter straight away or Escape leaves the feed alone; clearing takes a deliberate
    // choice of the other button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // The box is still alive here, since WA_DeleteOnClose deletes it later through the event loop,
    // so clickedButton() can be read.
    connect(box, &QMessageBox::finished, this, [this, box, clear]() {
        const bool confirmed = box->clickedButton() == clear;
        dialog_ = nullptr;
        if (!confirmed) return;
        // clearFeed returns a text only on failure; an empty result means success and ends here.
        const auto error = model_->clearFeed();
        if (!error) return;
        auto* warning = new QMessageBox(QMessageBox::Warning, tr("Activity could not be cleared"),
                                        tr("The activity feed could not be cleared."), QMessageBox::Ok, this);
        warning->setAttribute(Qt::WA_DeleteOnClose);
        warning->setInformativeText(*error);
        connect(warning, &QMessageBox::finished, this, [this]() { dialog_ = nullptr; });
        dialog_ = warning;
        warning->open();
    });
    // open() returns at once and the answer arrives through finished, so dialog_ is what marks the
    // question as pending.
    dialog_ = box;
    box->open();
}

ActivityWindow* showActivityWindow(ModelContainer* container) {
    QPointer<ActivityWindow>& window = sharedWindow();
    // The container counts only when the window is made; later calls show the existing window with
    // its first model.
    if (!window) window = new ActivityWindow(container);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

QAction* makeActivityAction(ModelContainer* container, QObject* parent) {
    auto* action = new QAction(ActivityWindow::tr("Activity"), parent);
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Y));
    // The action may outlive the container. The guarded pointer is then null, and triggering the
    // action does nothing, as it does when a null container was passed.
    QPointer<ModelContainer> target(container);
    QObject::connect(action, &QAction::triggered, action, [target]() {
        if (target) showActivityWindow(target);
    });
    return action;
}

#include "moc_ActivityWindow.cpp"
