#pragma once

#include "library/records/ConnectionKind.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class Connection;
class EditorDocument;
class QLabel;
class QToolButton;
class UIState;

// The thin bar above an open document that says where it came from: a chip in the connection's
// colour with its kind, the location, and at the right whether it can be written back, whether
// it is edited, its size and the hex view's toggle. It keeps no state: everything is read again
// from the document and the open tabs whenever they change.
class DocumentSourceBar : public QWidget {
    Q_OBJECT

public:
    // `ui` may be null: the document is then shown as one without a connection.
    DocumentSourceBar(std::shared_ptr<EditorDocument> document, UIState* ui, QWidget* parent = nullptr);

    // Whether black text reads on the colour (sRGB luminance above 0.62).
    static bool prefersDarkText(const QColor& color);
    static double luminance(const QColor& color);
    // The chip's label of a connection kind: seven kinds are shortened.
    static QString kindLabel(ConnectionKind kind);
    // A cell value's authority without its leading title and the separators after it.
    static QString cellValueLocation(const QString& authority, const QString& title);

    // The connection among the open tabs; none without one or once its tab closed.
    Connection* connection() const;
    QColor tint() const;
    QString symbolName() const;
    QString kindLabel() const;
    QString title() const;
    QString location() const;
    QString locationToolTip() const;
    std::optional<QString> sizeText() const;
    // The path below the connection's starting folder, when it lies there.
    std::optional<QString> pathBelowRoot() const;

    QWidget* chip() const { return m_chip; }
    QLabel* locationLabel() const { return m_location; }
    QLabel* readOnlyBadge() const { return m_readOnly; }
    QLabel* copyBadge() const { return m_copy; }
    QLabel* editedBadge() const { return m_edited; }
    QLabel* sizeLabel() const { return m_size; }
    QToolButton* hexToggle() const { return m_hex; }
    // The chip's text colour.
    QColor chipTextColor() const;

    void toggleHex();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    std::shared_ptr<EditorDocument> m_document;
    QPointer<UIState> m_ui;
    QWidget* m_chip = nullptr;
    QLabel* m_location = nullptr;
    QLabel* m_readOnly = nullptr;
    QLabel* m_copy = nullptr;
    QLabel* m_edited = nullptr;
    QLabel* m_size = nullptr;
    QToolButton* m_hex = nullptr;
};
