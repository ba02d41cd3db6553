#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QStyledItemDelegate>
#include <QVariant>

#include <optional>

// One row of a panel's listing: an item, the ".." row or the placeholder of an empty folder.
struct FileListRow {
    enum class Kind { entry, parent, empty };

    Kind kind = Kind::entry;
    QString name;
    bool isDirectory = false;
    qint64 size = 0;
    std::optional<QDateTime> modified;
    int hiddenCount = 0;  // the empty row's count of hidden entries
    QVariant tag;         // the panel's identity of the row: a file URL, a remote path, a marker

    static FileListRow parentRow(const QVariant& tag);
    static FileListRow emptyRow(int hiddenCount);
    bool operator==(const FileListRow&) const = default;
};

// The rows a listing shows; the delegate reads them through the roles below.
class FileListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { KindRole = Qt::UserRole + 1, IsDirectoryRole, SizeRole, ModifiedRole, HiddenCountRole, TagRole };

    explicit FileListModel(QObject* parent = nullptr);

    const QList<FileListRow>& rows() const { return rows_; }
    // An equal list changes nothing, so a selection survives a listing read again; any other
    // list resets the model.
    void setRows(const QList<FileListRow>& rows);
    const FileListRow* rowAt(const QModelIndex& index) const;
    const FileListRow* rowAt(int row) const;
    // The first row with this tag; invalid when none has it.
    QModelIndex indexOfTag(const QVariant& tag) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QList<FileListRow> rows_;
};

// Paints a listing's rows: icon, name cut in the middle, date (while shown) and size for an
// item; the arrow and ".." for the parent row; "Empty folder" with the hidden count for the
// placeholder. The columns line up with FileColumnsHeader's.
class FileListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int sideMargin = 18;
    static constexpr int dateWidth = 150;
    static constexpr int sizeWidth = 64;

    explicit FileListDelegate(QObject* parent = nullptr);

    bool showsDate() const { return showsDate_; }
    void setShowsDate(bool on) { showsDate_ = on; }
    // The moment dates are written against; none reads the clock at each paint.
    void setNow(const std::optional<QDateTime>& now) { now_ = now; }
    // The row marked as the destination of a drag (the accent at 0.22 behind it); none clears it.
    QVariant highlightedTag() const { return highlightedTag_; }
    void setHighlightedTag(const QVariant& tag) { highlightedTag_ = tag; }

    // "--" for a folder, else the byte count.
    static QString sizeText(const FileListRow& row);
    // The shared date format, or "--" without a date.
    QString dateText(const FileListRow& row) const;
    // The empty row's second line, absent with nothing hidden.
    static std::optional<QString> hiddenItemsText(int hiddenCount);
    // The name as drawn in a row of this width.
    QString shownName(const FileListRow& row, int rowWidth) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int nameRight(int rowLeft, int rowWidth) const;
    void paintEntry(QPainter* painter, const QStyleOptionViewItem& option, const FileListRow& row) const;
    void paintParent(QPainter* painter, const QStyleOptionViewItem& option) const;
    void paintEmpty(QPainter* painter, const QStyleOptionViewItem& option, const FileListRow& row) const;

    bool showsDate_ = true;
    std::optional<QDateTime> now_;
    QVariant highlightedTag_;
};
