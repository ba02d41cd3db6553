/*
 * Reads the document's identity, capabilities, load state and size, together with the matching
 * open connection, and turns them into the texts, colours and badges of the bar. The constructor
 * builds the child widgets once and connects the document's and the UI state's signals to
 * refresh(), which asks the const getters again and pushes their answers into the children. Those
 * getters all go through connection(), so a tab that opens or closes changes chip, title and tint
 * together. The two file-local widgets measure and paint themselves; the bar paints only the
 * coloured strip and wash behind them.
 */
#include "editor/ui/DocumentSourceBar.h"

#include "common/text/ByteCount.h"
#include "common/MonospaceFont.h"
#include "connect/ssh/InteractiveAuth.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorSession.h"
#include "files/backends/RemoteFileBackend.h"
#include "library/records/Connection.h"
#include "shell/UIState.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The chip: the kind's symbol and label on a rounded rectangle of the tint.
class SourceBarChip : public QWidget {
public:
    // The fixed policy makes the layout use exactly sizeHint(), so the hint has to leave room for
    // everything paintEvent() draws. Both work from m_font rather than the widget's own font,
    // which keeps measuring and painting in agreement.
    explicit SourceBarChip(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        m_font = UiStyle::font(9.5, QFont::DemiBold);
    }
    // Needs both calls at the end: updateGeometry() because a new label changes the width asked of
    // the layout, update() because a new tint or symbol alone changes no size and would otherwise
    // stay unpainted.
    void setContent(const QString& symbol, const QString& label, const QColor& tint, const QColor& text) {
        m_symbol = symbol;
        m_label = label;
        m_tint = tint;
        m_text = text;
        setAccessibleName(label);
        updateGeometry();
        update();
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(m_font);
        // Left margin, symbol, gap, text and right margin; the last 0.5 rounds up before the cut
        // to int. A label 40 pixels wide gives 5 + 9 + 3.5 + 40 + 5 + 0.5 = 63. The first three
        // numbers recur in paintEvent() and must change there too.
        return {int(5 + 9 + 3.5 + metrics.horizontalAdvance(m_label) + 5 + 0.5), metrics.height() + 4};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 4, 4);
        painter.fillPath(shape, m_tint);
        const qreal symbolSize = 9;
        SymbolCatalog::paint(&painter, QRectF(5, (height() - symbolSize) / 2, symbolSize, symbolSize), m_symbol,
                             m_text);
        painter.setFont(m_font);
        painter.setPen(m_text);
        // The text begins at 17.5, after margin, symbol and gap. The rectangle runs past the right
        // edge, which doesn't move the text because it is aligned left.
        painter.drawText(QRectF(5 + symbolSize + 3.5, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, m_label);
    }

private:
    QFont m_font;
    QString m_symbol;
    QString m_label;
    QColor m_tint;
    QColor m_text;
};

// One line that keeps the end of a path in view: cut at its head when narrow.
class SourceBarLocation : public QLabel {
public:
    // Plain text keeps a path that contains markup from being rendered as rich text. The ignored
    // horizontal policy lets the layout give this label whatever width is left, so a long path
    // doesn't widen the bar.
    explicit SourceBarLocation(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    // Keeps the uncut text apart from the label's own text(), which holds only what fits. Later
    // resizes cut again from m_full, so widening the bar brings the hidden part back.
    void setFullText(const QString& text) {
        m_full = text;
        elide();
    }
    const QString& fullText() const { return m_full; }
    // Measured from the full text: taken from the shown text, the hint would shrink with each cut.
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(m_full) + 2, QLabel::sizeHint().height()};
    }
    // Zero width allows the label to be squeezed completely; QLabel's own minimum would follow the
    // text it currently shows.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    // Cuts on the left so the file name survives: "/srv/data/logs/app.log" may become
    // "…/logs/app.log". Calling setText() during a resize causes no loop, since neither width hint
    // depends on the shown text.
    void elide() { setText(fontMetrics().elidedText(m_full, Qt::ElideLeft, qMax(0, width()))); }
    QString m_full;
};

QLabel* sourceBarBadge(const QString& text, const QColor& colour, bool filled, QWidget* parent) {
    auto* badge = new QLabel(text, parent);
    badge->setTextFormat(Qt::PlainText);
    QFont font = monospaceFont();
    font.setPointSizeF(8.5 * 0.75);
    font.setBold(true);
    badge->setFont(font);
    const QColor wash = UiStyle::withOpacity(colour, 0.16);
    // Both colours are written with their alpha. The plain name() would drop it and turn the 0.16
    // wash into a solid block of the text's own colour.
    badge->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border-radius: 3px; padding: 1px 4px; }")
            .arg(colour.name(QColor::HexArgb), filled ? wash.name(QColor::HexArgb) : QStringLiteral("transparent")));
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return badge;
}

// Tells the stores whose location is a path on a server from local files and cell values. The
// switch has no default label, so a compiler that checks enum switches can point out a provider
// added later; the final return covers values outside the enum.
bool sourceBarRemoteStore(DocumentProvider provider) {
    switch (provider) {
    case DocumentProvider::ftp:
    case DocumentProvider::sftp:
    case DocumentProvider::s3:
    case DocumentProvider::webdav:
    case DocumentProvider::smb:
    case DocumentProvider::azureBlob:
        return true;
    case DocumentProvider::local:
    case DocumentProvider::cellValue:
        return false;
    }
    return false;
}

// Drops trailing slashes first, since "/a/b/" would otherwise yield an empty last part; it gives
// "b". The size check stops at a single character, and a path made only of slashes, such as "/",
// is returned as it is.
QString sourceBarLastComponent(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/')) trimmed.chop(1);
    const QString last = trimmed.section(u'/', -1);
    return last.isEmpty() ? path : last;
}

}  // namespace

// The document must not be null, because refresh() at the end of the constructor already
// dereferences it. The parameter is moved from in the initialiser list, so the body has to use
// m_document.
DocumentSourceBar::DocumentSourceBar(std::shared_ptr<EditorDocument> document, UIState* ui, QWidget* parent)
    : QWidget(parent), m_document(std::move(document)), m_ui(ui) {
    setObjectName(QStringLiteral("documentSourceBar"));
    auto* column = new QVBoxLayout(this);
    // The top margin of 2 keeps the children off the coloured strip that paintEvent() draws there.
    column->setContentsMargins(0, 2, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(7);
    column->addLayout(row);

    m_chip = new SourceBarChip(this);
    row->addWidget(m_chip, 0, Qt::AlignVCenter);
    auto* location = new SourceBarLocation(this);
    location->setFont(UiStyle::font(11.5));
    UiStyle::setTextColor(location, UiStyle::secondary(location->palette()));
    m_location = location;
    // The only item with a stretch factor: it takes the spare width and pushes the badges, size
    // and hex button to the right edge.
    row->addWidget(m_location, 1);
    row->addSpacing(8);
    const QColor secondaryColour = UiStyle::secondary(palette());
    m_readOnly = sourceBarBadge(QStringLiteral("READ ONLY"), secondaryColour, true, this);
    m_copy = sourceBarBadge(QStringLiteral("COPY"), secondaryColour, true, this);
    m_edited = sourceBarBadge(QStringLiteral("EDITED"), UiStyle::orange(), false, this);
    m_size = new QLabel(this);
    m_size->setFont(UiStyle::font(11));
    UiStyle::setTextColor(m_size, UiStyle::tertiary(m_size->palette()));
    m_hex = new QToolButton(this);
    m_hex->setAutoRaise(true);
    m_hex->setIconSize(QSize(11, 11));
    for (QWidget* item : {static_cast<QWidget*>(m_readOnly), static_cast<QWidget*>(m_copy),
                          static_cast<QWidget*>(m_edited), static_cast<QWidget*>(m_size), static_cast<QWidget*>(m_hex)})
        row->addWidget(item, 0, Qt::AlignVCenter);
    connect(m_hex, &QToolButton::clicked, this, &DocumentSourceBar::toggleHex);

    EditorDocument* d = m_document.get();
    // Each signal here stands for something refresh() reads: the edited badge, the size, whether
    // the size is known at all, whether hex can be offered, and whether it is on.
    for (auto signal :
         {&EditorDocument::isDirtyChanged, &EditorDocument::byteSizeChanged, &EditorDocument::loadStateChanged,
          &EditorDocument::rawDataChanged, &EditorDocument::isShowingHexChanged})
        connect(d, signal, this, &DocumentSourceBar::refresh);
    if (m_ui) connect(m_ui, &UIState::openConnectionsChanged, this, &DocumentSourceBar::refresh);
    // Comes last because refresh() touches every child created above.
    refresh();
}

// Pure green weighs 0.587 and gets white text; pure yellow weighs 0.299 + 0.587 = 0.886 and gets
// black.
bool DocumentSourceBar::prefersDarkText(const QColor& color) { return luminance(color) > 0.62; }

// Alpha is ignored, so a translucent tint is judged as if it were opaque. An invalid colour counts
// as 0.5, below the threshold of prefersDarkText(), and so leads to white text.
double DocumentSourceBar::luminance(const QColor& color) {
    const QColor rgb = color.toRgb();
    if (!rgb.isValid()) return 0.5;
    return 0.299 * rgb.redF() + 0.587 * rgb.greenF() + 0.114 * rgb.blueF();
}

QString DocumentSourceBar::kindLabel(ConnectionKind kind) {
    switch (kind) {
    case ConnectionKind::athena:
        return QStringLiteral("Athena");
    case ConnectionKind::localFolder:
        return QStringLiteral("Local");
    case ConnectionKind::s3:
        return QStringLiteral("S3");
    case ConnectionKind::azureBlob:
        return QStringLiteral("Azure");
    case ConnectionKind::gitRepository:
        return QStringLiteral("Git");
    case ConnectionKind::dynamodb:
        return QStringLiteral("DynamoDB");
    case ConnectionKind::svnWorkingCopy:
        return QStringLiteral("SVN");
    default:
        return displayName(kind);
    }
}

// With the title "Shop", the authority "Shop · orders/id" becomes "orders/id". An authority that
// consists of nothing but the title and separators is returned whole, so the location doesn't end
// up empty.
QString DocumentSourceBar::cellValueLocation(const QString& authority, const QString& title) {
    if (title.isEmpty() || !authority.startsWith(title)) return authority;
    qsizetype at = title.size();
    while (at < authority.size() &&
           (authority.at(at) == u' ' || authority.at(at) == QChar(0x00B7) || authority.at(at) == u'/'))
        ++at;
    const QString rest = authority.mid(at);
    return rest.isEmpty() ? authority : rest;
}

// Searches the open connections by id at each call instead of keeping a pointer, so a closed tab
// simply stops being found. Callers use the result at once and must handle null, which also covers
// a document without a connection id and a missing or destroyed UIState.
Connection* DocumentSourceBar::connection() const {
    const std::optional<QUuid>& id = m_document->identity().connectionID;
    if (!id || !m_ui) return nullptr;
    for (Connection* open : m_ui->openConnections())
        if (open && open->id() == *id) return open;
    return nullptr;
}

QColor DocumentSourceBar::tint() const {
    if (const Connection* c = connection()) return c->iconColor();
    return UiStyle::withOpacity(UiStyle::secondary(palette()), 0.55);
}

QString DocumentSourceBar::symbolName() const {
    // The leading :: is needed: inside the class, the member symbolName() hides the free function
    // that takes a kind.
    if (const Connection* c = connection()) return ::symbolName(c->kind());
    return m_document->identity().provider == DocumentProvider::local ? QStringLiteral("internaldrive")
                                                                      : QStringLiteral("doc");
}

QString DocumentSourceBar::kindLabel() const {
    if (const Connection* c = connection()) return kindLabel(c->kind());
    return documentProviderLabel(m_document->identity().provider);
}

// Also the prefix that location() strips from a cell value's authority, so changing what is
// returned here changes that text as well.
QString DocumentSourceBar::title() const {
    if (const Connection* c = connection()) return c->name();
    // A local file without a connection lives on this computer.
    if (m_document->identity().provider == DocumentProvider::local) return QStringLiteral("This Computer");
    return documentProviderLabel(m_document->identity().provider);
}

// With the root "/data", the path "/data/in/a.csv" gives "in/a.csv". No value means there is
// nothing to shorten: no connection or file backend, a root that is empty or "/", or a path that
// is outside the root or is the root folder itself.
std::optional<QString> DocumentSourceBar::pathBelowRoot() const {
    const Connection* c = connection();
    if (!c) return std::nullopt;
    const std::shared_ptr<RemoteFileBackend> backend = remoteFileBackend(c->kind());
    if (!backend) return std::nullopt;
    QString root = backend->initialPath(c->fields());
    if (root.isEmpty() || root == QStringLiteral("/")) return std::nullopt;
    // The closing slash makes the prefix test stop at a folder boundary; without it "/database/x"
    // would count as lying below "/data".
    if (!root.endsWith(u'/')) root += u'/';
    const QString& path = m_document->identity().path;
    if (path.startsWith(root) && path.size() > root.size()) return path.mid(root.size());
    return std::nullopt;
}

// Three cases: a remote store shows the path below its root, or the whole path when that has no
// value; a cell value shows its trimmed authority; a local file shows its folder description
// joined to the file name, or just the name when the description is empty.
QString DocumentSourceBar::location() const {
    const DocumentIdentity& identity = m_document->identity();
    if (sourceBarRemoteStore(identity.provider)) return pathBelowRoot().value_or(identity.path);
    if (identity.provider == DocumentProvider::cellValue) return cellValueLocation(identity.authority, title());
    const QString parent = identity.locationDescription();
    const QString name = sourceBarLastComponent(identity.path);
    return parent.isEmpty() ? name : parent + u'/' + name;
}

// Gives the complete path for remote stores, where the visible line may lack the root. In the
// other cases the line is only cut for width, so the same text serves.
QString DocumentSourceBar::locationToolTip() const {
    const DocumentIdentity& identity = m_document->identity();
    return sourceBarRemoteStore(identity.provider) ? identity.path : location();
}

// Zero is a real size and is shown; a negative count or an unavailable document yields no value,
// which hides the label.
std::optional<QString> DocumentSourceBar::sizeText() const {
    const qint64 bytes = m_document->byteSize();
    if (bytes < 0 || m_document->loadState().kind == DocumentLoadState::Kind::unavailable) return std::nullopt;
    return formatByteCount(bytes);
}

QColor DocumentSourceBar::chipTextColor() const { return prefersDarkText(tint()) ? Qt::black : Qt::white; }

// Changes only the document; the button's icon and tooltip follow when isShowingHexChanged brings
// refresh() round.
void DocumentSourceBar::toggleHex() { m_document->setShowingHex(!m_document->isShowingHex()); }

// Sets every child from scratch, so it may run any number of times and in response to any signal.
// The casts hold because the constructor created exactly these types; the members have base types
// since the classes are local to this file.
void DocumentSourceBar::refresh() {
    static_cast<SourceBarChip*>(m_chip)->setContent(symbolName(), kindLabel(), tint(), chipTextColor());
    // Paths and names come from servers: no control characters or direction overrides reach the screen.
    const QString where = InteractiveAuth::shownText(location());
    static_cast<SourceBarLocation*>(m_location)->setFullText(where);
    m_location->setVisible(!where.isEmpty());
    m_location->setToolTip(UiStyle::plainToolTip(InteractiveAuth::shownText(locationToolTip())));

    const DocumentCapabilities& capabilities = m_document->capabilities();
    // A document that can't be written shows exactly one of two badges: READ ONLY when it can be
    // saved elsewhere or a reason is given, COPY when neither holds. The test asks whether a
    // reason is present, not whether its text is filled.
    const bool readOnly = !capabilities.canWrite && (capabilities.supportsSaveAs || capabilities.readOnlyReason);
    m_readOnly->setVisible(readOnly);
    m_readOnly->setToolTip(UiStyle::plainToolTip(
        capabilities.readOnlyReason.value_or(QStringLiteral("This can't be written back, but Save a Copy works."))));
    m_copy->setVisible(!capabilities.canWrite && !capabilities.supportsSaveAs && !capabilities.readOnlyReason);
    m_copy->setToolTip(UiStyle::plainToolTip(
        QStringLiteral("A copy taken when this was opened. There is nowhere to save it back to.")));
    m_edited->setVisible(m_document->isDirty());
    const std::optional<QString> size = sizeText();
    m_size->setVisible(size.has_value());
    m_size->setText(size.value_or(QString()));
    const bool hex = m_document->isShowingHex();
    // The toggle appears only when the document holds raw bytes to show.
    m_hex->setVisible(m_document->rawData().has_value());
    m_hex->setIcon(SymbolCatalog::icon(QStringLiteral("number.square"), 11,
                                       hex ? UiStyle::accent(palette()) : UiStyle::secondary(palette())));
    m_hex->setToolTip(hex ? QStringLiteral("Back to the normal view") : QStringLiteral("View as hex"));
    m_hex->setAccessibleName(m_hex->toolTip());
    setAccessibleName(kindLabel() + u' ' + InteractiveAuth::shownText(title()) + QStringLiteral(", ") + where);
    // The tint may have changed, and the strip and wash are painted by the bar itself, not by a
    // child.
    update();
}

void DocumentSourceBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor colour = tint();
    painter.fillRect(QRect(0, 0, width(), 2), colour);
    // The wash fades out over at most 420 pixels: a bar 600 wide is plain beyond 420, while one
    // 300 wide fits the whole fade into 300.
    const qreal washWidth = qMin<qreal>(420, width());
    QLinearGradient wash(0, 0, washWidth, 0);
    wash.setColorAt(0, UiStyle::withOpacity(colour, 0.16));
    wash.setColorAt(1, UiStyle::withOpacity(colour, 0));
    painter.fillRect(QRectF(0, 2, washWidth, height() - 2), wash);
}

#include "moc_DocumentSourceBar.cpp"
