#pragma once

// The rows of a git tab's changes list as an item model: the sections, the files and folders
// under them and the note of an empty list. A new set of rows is merged into the shown one row
// by row (rows inserted, removed or changed in place), never reset, so the view keeps its
// selection, scroll position and row widgets where nothing changed.
#include "scm/GitEngine.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QList>

#include <memory>
#include <optional>
#include <vector>

struct GitChangeRow {
    enum class Kind { section, file, folder, note };
    Kind kind = Kind::note;
    // A file's path, a folder's id (the path of its first folder).
    QString path;
    bool staged = false;
    // A section's title with its count, a folder's name, the note's text.
    QString text;
    // A folder's file count.
    qint64 count = 0;
    // A section's "Stage All" or "Unstage All"; empty for none.
    QString action;
    // A file's entry; `flat` when it is shown with its folder beside its name.
    std::optional<GitEngine::StatusEntry> entry;
    bool flat = false;
    QList<GitChangeRow> children;

    // The row's identity across updates: a row with the same key is the same row.
    QString key() const;
    // Everything but the children.
    bool sameLook(const GitChangeRow& other) const;
};

class GitChangeRows : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role { pathRole = Qt::UserRole + 1, stagedRole, kindRole };

    explicit GitChangeRows(QObject* parent = nullptr);
    ~GitChangeRows() override;

    // Merges the rows in: removed rows go, new rows are inserted where they belong, rows whose
    // look changed report dataChanged.
    void setRows(const QList<GitChangeRow>& rows);
    // The row at an index of this model; none for an invalid index.
    const GitChangeRow* row(const QModelIndex& index) const;
    // The note's colour.
    void setNoteColour(const QColor& colour) { m_noteColour = colour; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Node;
    Node* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOf(Node* node) const;
    void sync(Node* parent, const QList<GitChangeRow>& fresh);
    static std::unique_ptr<Node> makeNode(const GitChangeRow& row, Node* parent);

    std::unique_ptr<Node> m_root;
    QColor m_noteColour;
};
