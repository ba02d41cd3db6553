/*
 * Builds the chips of a connection's badge strip and fits them to its width. rebuild() makes one
 * chip per badge and renews the signal connections through rewatch(); arrange() then shows as many
 * leading chips as rowWidth() says will fit and counts the rest in the overflow chip. A change of
 * the connection, its workspace or a watched tag comes back to rebuild(), while a resize only runs
 * arrange() on the chips at hand. The chips have no layout: arrange() sets their geometry itself.
 */
#include "widgets/ui/ConnectionBadges.h"

#include "common/prefs/OrvelPreferences.h"
#include "common/prefs/PreferencesHub.h"
#include "library/records/Connection.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QSet>

#include <algorithm>

namespace {

// The gap between two chips; rowWidth() and arrange() must both use it, or the chosen number of
// chips would not match the room they take.
constexpr int badgeSpacing = 4;
constexpr int badgeChipInnerSpacing = 4;

// Plain code-point order, case-sensitive ('Zeta' before 'alpha').
bool tagNameBefore(const Tag* a, const Tag* b) { return a->name().toUcs4() < b->name().toUcs4(); }

// Nulls go first because tagNameBefore() dereferences both tags. The stable sort leaves tags of
// the same name in the order they came.
QList<Tag*> sortedTags(QList<Tag*> tags) {
    tags.removeAll(nullptr);
    std::stable_sort(tags.begin(), tags.end(), tagNameBefore);
    return tags;
}

QFont badgeFont() {
    QFont f = UiStyle::font(9, QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    return f;
}

// An empty text means there is no access badge; rebuild() tests for it before asking for the title
// or tooltip, which treat every value but "agentsReadOnly" as read-only.
QString accessBadgeText(const QString& raw) {
    if (raw == QLatin1String("agentsReadOnly")) return QStringLiteral("AGENTS READ-ONLY");
    if (raw == QLatin1String("readOnly")) return QStringLiteral("READ-ONLY");
    return QString();
}

QString accessBadgeTitle(const QString& raw) {
    return raw == QLatin1String("agentsReadOnly") ? QStringLiteral("Agents Read-Only") : QStringLiteral("Read-Only");
}

QString accessBadgeToolTip(const QString& raw) {
    if (raw == QLatin1String("agentsReadOnly"))
        return QStringLiteral("Automation (the orvel CLI and AI agents over MCP) can only read: SELECTs, listings and "
                              "downloads. Anything that would change data is refused and logged. You can still write "
                              "from the window.");
    return QStringLiteral(
        "Nothing changes data through this connection. The Query tab refuses statements that write, "
        "the grid does not save edits, the browser cannot upload, rename or delete, the editor cannot "
        "save, and automation is refused too.");
}

}  // namespace

ConnectionBadgeChip::ConnectionBadgeChip(Kind kind, const QString& text, const QColor& tagColor, QWidget* parent)
    : QWidget(parent), kind_(kind), text_(text), tagColor_(tagColor) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ConnectionBadgeChip::setText(const QString& text) {
    text_ = text;
    updateGeometry();
    update();
}

void ConnectionBadgeChip::setShowsDot(bool on) {
    if (on == showsDot_) return;
    showsDot_ = on;
    updateGeometry();
    update();
}

QString ConnectionBadgeChip::leadingSymbol(Kind kind) {
    if (kind == Kind::access) return QStringLiteral("lock.fill");
    if (kind == Kind::inheritedTag) return QStringLiteral("square.on.square");
    return QString();
}

QString ConnectionBadgeChip::leadingSymbol() const { return leadingSymbol(kind_); }

// Must count the same paddings, symbol and dot that paintEvent() steps over. With a text 40 wide,
// an own tag with a dot takes 40 + (6 + 4) + 2 * 6 = 62; an inherited one adds its symbol, 8 + 4,
// for 74. Being static, it lets rowWidth() size a counting chip for a text that no chip shows yet.
QSize ConnectionBadgeChip::measure(Kind kind, const QString& text, bool showsDot) {
    const QFontMetrics metrics(badgeFont());
    const int horizontalPadding = kind == Kind::overflow ? 5 : 6;
    int width = metrics.horizontalAdvance(text);
    int height = metrics.height();
    if (!leadingSymbol(kind).isEmpty()) {
        width += 8 + badgeChipInnerSpacing;
        height = qMax(height, 8);
    }
    // Access and overflow chips never get a dot, whatever showsDot says; paintEvent() has the same
    // condition.
    if (showsDot && (kind == Kind::ownTag || kind == Kind::inheritedTag)) width += 6 + badgeChipInnerSpacing;
    return QSize(width + 2 * horizontalPadding, height + 4);
}

QSize ConnectionBadgeChip::sizeHint() const { return measure(kind_, text_, showsDot_); }

void ConnectionBadgeChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    const QColor secondary = UiStyle::secondary(palette());
    QPainterPath shape;
    shape.addRoundedRect(box, 4, 4);
    switch (kind_) {
    case Kind::access:
        p.fillPath(shape, UiStyle::withOpacity(secondary, 0.12));
        break;
    case Kind::ownTag:
        p.fillPath(shape, UiStyle::withOpacity(tagColor_, 0.14));
        break;
    case Kind::inheritedTag:
    case Kind::overflow:
        p.fillPath(shape, UiStyle::withOpacity(secondary, 0.10));
        break;
    }
    if (kind_ == Kind::ownTag || kind_ == Kind::inheritedTag) {
        const QColor edge =
            kind_ == Kind::ownTag ? UiStyle::withOpacity(tagColor_, 0.35) : UiStyle::withOpacity(secondary, 0.25);
        p.setPen(QPen(edge, 0.5));
        p.setBrush(Qt::NoBrush);
        // The 0.5 pen is centred on its path, so insetting by half of that keeps the outline
        // inside the box; the radius shrinks from 4 to 3.75 to follow the filled corner.
        p.drawRoundedRect(box.adjusted(0.25, 0.25, -0.25, -0.25), 3.75, 3.75);
    }
    // From here x walks right past the padding, the symbol and the dot, in the widths measure()
    // added up.
    qreal x = kind_ == Kind::overflow ? 5 : 6;
    const qreal mid = box.center().y();
    const QString symbol = leadingSymbol();
    if (!symbol.isEmpty()) {
        SymbolCatalog::paint(&p, QRectF(x, mid - 4, 8, 8), symbol, secondary);
        x += 8 + badgeChipInnerSpacing;
    }
    if (showsDot_ && (kind_ == Kind::ownTag || kind_ == Kind::inheritedTag)) {
        p.setPen(Qt::NoPen);
        p.setBrush(tagColor_);
        p.drawEllipse(QRectF(x, mid - 3, 6, 6));
        x += 6 + badgeChipInnerSpacing;
    }
    p.setFont(badgeFont());
    p.setPen(secondary);
    p.drawText(QRectF(x, 0, box.width() - x, box.height()), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

ConnectionBadges::ConnectionBadges(Connection* connection, QWidget* parent) : QWidget(parent), connection_(connection) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Read before rebuild(), which copies the setting into each tag chip.
    readShowsDots();
    // Dots change only the chip widths, so the chips are kept and just arranged again.
    connect(&PreferencesHub::instance(), &PreferencesHub::orvelPreferencesDidChange, this, [this] {
        readShowsDots();
        for (ConnectionBadgeChip* chip : std::as_const(badges_))
            if (chip->kind() != ConnectionBadgeChip::Kind::access) chip->setShowsDot(showsDots_);
        updateGeometry();
        // Called directly because a new size hint need not change the strip's own size, and then
        // no resize event would come.
        arrange();
    });
    // Not part of watches_, so rewatch() leaves it in place. QPointer is already null when
    // destroyed() is emitted, so this rebuild finds no connection and empties the strip.
    if (connection) connect(connection, &QObject::destroyed, this, [this] { rebuild(); });
    rebuild();
}

// Ends the watches while the members still exist; QObject's own destructor would do so only after
// they are gone.
ConnectionBadges::~ConnectionBadges() {
    for (const auto& c : std::as_const(watches_)) disconnect(c);
}

void ConnectionBadges::readShowsDots() {
    showsDots_ = OrvelPreferences::shared().readBool(QStringLiteral("showTagDots"));
}

// Drops the old watches first; otherwise every rebuild would add another refresh for the same
// signal, and a former workspace or removed tag would go on triggering rebuilds.
void ConnectionBadges::rewatch() {
    for (const auto& c : std::as_const(watches_)) disconnect(c);
    watches_.clear();
    Connection* connection = connection_.data();
    if (!connection) return;
    const auto refresh = [this] { rebuild(); };
    watches_ << connect(connection, &Connection::accessModeRawChanged, this, refresh)
             << connect(connection, &Connection::tagsChanged, this, refresh)
             << connect(connection, &Connection::workspaceChanged, this, refresh);
    QList<Tag*> tags = connection->tags();
    if (Workspace* workspace = connection->workspace()) {
        watches_ << connect(workspace, &Workspace::tagsChanged, this, refresh)
                 << connect(workspace, &Workspace::nameChanged, this, refresh);
        tags += workspace->tags();
    }
    // A tag held by both the connection and its workspace is watched once, so one change of it
    // causes one rebuild. Null entries are skipped.
    QSet<Tag*> seen;
    for (Tag* tag : std::as_const(tags)) {
        if (!tag || seen.contains(tag)) continue;
        seen.insert(tag);
        watches_ << connect(tag, &Tag::nameChanged, this, refresh)
                 << connect(tag, &Tag::colorIndexChanged, this, refresh)
                 << connect(tag, &Tag::colorHexChanged, this, refresh);
    }
}

// Deletes and remakes all chips, so pointers obtained from shownChips() are invalid after any
// watched change. The strip's own visibility is also set here, according to whether there are
// badges.
void ConnectionBadges::rebuild() {
    qDeleteAll(badges_);
    badges_.clear();
    delete overflow_;
    overflow_ = nullptr;
    // Renewed with the chips, since the change that led here may have brought another workspace or
    // other tags.
    rewatch();

    Connection* connection = connection_.data();
    QStringList summary;
    if (connection) {
        const QString raw = connection->accessModeRaw();
        const QString access = accessBadgeText(raw);
        if (!access.isEmpty()) {
            auto* chip = new ConnectionBadgeChip(ConnectionBadgeChip::Kind::access, access, QColor(), this);
            chip->setToolTip(UiStyle::plainToolTip(accessBadgeToolTip(raw)));
            chip->setAccessibleName(access);
            badges_.append(chip);
            summary.append(accessBadgeTitle(raw));
        }
        const QList<Tag*> own = sortedTags(connection->tags());
        // Collected so that a tag both owned and inherited appears once, as an own tag. The
        // comparison is by id, so two Tag objects with the same id count as one.
        QSet<QUuid> ownIds;
        for (Tag* tag : own) {
            ownIds.insert(tag->id());
            auto* chip =
                new ConnectionBadgeChip(ConnectionBadgeChip::Kind::ownTag, tag->name().toUpper(), tag->color(), this);
            chip->setShowsDot(showsDots_);
            chip->setToolTip(UiStyle::plainToolTip(tag->name()));
            chip->setAccessibleName(QStringLiteral("Tag ") + tag->name());
            badges_.append(chip);
            summary.append(tag->name());
        }
        Workspace* workspace = connection->workspace();
        const QString workspaceName = workspace ? workspace->name() : QString();
        QList<Tag*> inherited = workspace ? workspace->tags() : QList<Tag*>();
        // The null test comes first because id() is called on the tag right after it.
        inherited.removeIf([&](const Tag* tag) { return !tag || ownIds.contains(tag->id()); });
        for (Tag* tag : sortedTags(inherited)) {
            auto* chip = new ConnectionBadgeChip(ConnectionBadgeChip::Kind::inheritedTag, tag->name().toUpper(),
                                                 tag->color(), this);
            chip->setShowsDot(showsDots_);
            const QString from = workspace ? workspaceName : QStringLiteral("workspace");
            chip->setToolTip(UiStyle::plainToolTip(QStringLiteral("Inherited from ") + from));
            chip->setAccessibleName(QStringLiteral("Tag ") + tag->name() + QStringLiteral(", from workspace ") +
                                    workspaceName);
            badges_.append(chip);
            summary.append(tag->name() + QStringLiteral(" (from ") +
                           (workspace ? workspaceName : QStringLiteral("workspace")) + QStringLiteral(")"));
        }
    }
    overflow_ = new ConnectionBadgeChip(ConnectionBadgeChip::Kind::overflow, QString(), QColor(), this);
    overflow_->setToolTip(UiStyle::plainToolTip(summary.join(QStringLiteral(", "))));
    // All chips start hidden; arrange() alone decides which ones are shown.
    for (ConnectionBadgeChip* chip : std::as_const(badges_)) chip->hide();
    overflow_->hide();

    setVisible(!badges_.isEmpty());
    updateGeometry();
    arrange();
}

int ConnectionBadges::total() const { return int(badges_.size()); }

// With chips 60, 50 and 40 wide and a counting chip of 20, the full row takes 150 + 2 * 4 = 158,
// two badges take 60 + 50 + 20 + 2 * 4 = 138, and limit 0 takes 20. A limit out of range is
// clamped to 0..total().
int ConnectionBadges::rowWidth(int limit) const {
    const int t = total();
    if (t == 0) return 0;
    limit = qBound(0, limit, t);
    int width = 0;
    int items = 0;
    for (int i = 0; i < limit; ++i) {
        width += badges_[i]->sizeHint().width();
        ++items;
    }
    if (limit < t) {
        // Measured from the text this limit would need, because the overflow chip still holds the
        // text of the last arrangement.
        width += ConnectionBadgeChip::measure(ConnectionBadgeChip::Kind::overflow, QStringLiteral("+%1").arg(t - limit))
                     .width();
        ++items;
    }
    return width + badgeSpacing * qMax(0, items - 1);
}

QSize ConnectionBadges::sizeHint() const {
    if (total() == 0) return QSize(0, 0);
    int height = 0;
    for (ConnectionBadgeChip* chip : badges_) height = qMax(height, chip->sizeHint().height());
    return QSize(rowWidth(total()), height);
}

// The counting chip alone, so a layout may squeeze the strip down to it; the height stays that of
// the full row.
QSize ConnectionBadges::minimumSizeHint() const {
    if (total() == 0) return QSize(0, 0);
    return QSize(rowWidth(0), sizeHint().height());
}

void ConnectionBadges::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

// Continuing the rowWidth() example, a width of 140 is too small for 158 but holds 138: the chips
// go to x 0 and 64, and "+1" to 118.
void ConnectionBadges::arrange() {
    const int t = total();
    // The access badge counts as the first badge, so the shown ones are simply the first limit_;
    // the limit 0 row holds only the counting chip.
    limit_ = 0;
    // Tried from the full row down, since that row has no counting chip and can be narrower than a
    // shorter one: a single badge 15 wide fits where "+1" at 20 would not. If nothing fits, limit_
    // stays 0 and the counting chip runs past the edge.
    for (int l = t; l >= 0; --l) {
        if (rowWidth(l) <= width()) {
            limit_ = l;
            break;
        }
    }
    int x = 0;
    const int height = this->height();
    for (int i = 0; i < t; ++i) {
        ConnectionBadgeChip* chip = badges_[i];
        if (i < limit_) {
            const QSize hint = chip->sizeHint();
            chip->setGeometry(x, (height - hint.height()) / 2, hint.width(), hint.height());
            chip->show();
            x += hint.width() + badgeSpacing;
        } else {
            chip->hide();
        }
    }
    if (overflow_) {
        if (limit_ < t) {
            // The text must be set before the size is asked for, as the hint is measured from it.
            overflow_->setText(QStringLiteral("+%1").arg(t - limit_));
            const QSize hint = overflow_->sizeHint();
            overflow_->setGeometry(x, (height - hint.height()) / 2, hint.width(), hint.height());
            overflow_->show();
        } else {
            overflow_->hide();
        }
    }
}

// Uses isHidden() rather than isVisible(), so the answer also holds while the strip's window is
// not on screen.
QList<ConnectionBadgeChip*> ConnectionBadges::shownChips() const {
    QList<ConnectionBadgeChip*> out;
    for (ConnectionBadgeChip* chip : badges_)
        if (!chip->isHidden()) out.append(chip);
    if (overflow_ && !overflow_->isHidden()) out.append(overflow_);
    return out;
}

#include "moc_ConnectionBadges.cpp"
