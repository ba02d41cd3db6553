#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QListView>
#include <QString>
#include <QWidget>

#include <optional>

class ElidedLabel;
class QLabel;

// The rows of a byte buffer, sixteen bytes each; nothing is formatted here. The buffer is a
// shared copy of the document's bytes.
class HexRowModel : public QAbstractListModel {
    Q_OBJECT
public:
    // The role that gives a row's index into the buffer (a qint64).
    static constexpr int rowIndexRole = Qt::UserRole + 1;

    explicit HexRowModel(QByteArray data, QObject* parent = nullptr);

    const QByteArray& data() const { return m_data; }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // Display: the row's three texts; rowIndexRole: the row.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QByteArray m_data;
};

// A list of hex rows that copies the selected rows' texts.
class HexRowList : public QListView {
    Q_OBJECT
public:
    explicit HexRowList(QWidget* parent = nullptr);
    // A copy takes at most this many rows (1 MiB of bytes, about 5 MB of text): all of a
    // 64 MiB file would build some 670 MB of text.
    static constexpr qint64 copyRowLimit = 65536;
    // Each selected row's offset, hex and character texts, one row to a line; none when more
    // than copyRowLimit rows are selected.
    std::optional<QString> selectedRowsText() const;
    // Typing does not search the rows: matching a typed prefix would format every row.
    void keyboardSearch(const QString&) override {}

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A document's bytes as a hex dump: a header over the columns, the rows (formatted only while in
// view), and a footer with the explanation, the recognised binary kind and the byte count.
class HexDocumentView : public QWidget {
    Q_OBJECT
public:
    HexDocumentView(QByteArray data, std::optional<QString> verdictLine, QWidget* parent = nullptr);

    HexRowList* rows() const { return m_rows; }
    HexRowModel* model() const { return m_model; }
    // Footer parts: none when absent.
    ElidedLabel* verdictLabel() const { return m_verdict; }
    QLabel* kindLabel() const { return m_kind; }
    QLabel* countLabel() const { return m_count; }

private:
    HexRowModel* m_model;
    HexRowList* m_rows;
    ElidedLabel* m_verdict = nullptr;
    QLabel* m_kind = nullptr;
    QLabel* m_count;
};
