#pragma once

#include <QPixmap>

#include "library/records/ConnectionKind.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

class Connection;
class IconCustomizable;
class QPainter;
class Workspace;

// The icon tile of kinds, connections and workspaces: a rounded square filled with a colour
// gradient and carrying a white symbol, or a picture the person chose cut to the same square.

// The glyph of a kind's tile is a little larger than that of any other tile.
enum class TileGlyph { kind, plain };

struct IconTileGeometry {
    qreal cornerRadius = 0;
    qreal glyphSize = 0;
};
IconTileGeometry iconTileGeometry(qreal size, TileGlyph glyph);

// Paints into the square at rect's top left with rect's width as the size.
void paintGlyphTile(QPainter* painter, const QRectF& rect, const QString& symbol, const QColor& color, TileGlyph glyph);
// The model's picture when it has one that decodes, else its symbol tile.
void paintCustomizableIcon(QPainter* painter, const QRectF& rect, const IconCustomizable& model);

// A tile from any symbol and colour.
class GlyphIconView : public QWidget {
    Q_OBJECT
public:
    GlyphIconView(const QString& symbol, const QColor& color, qreal size, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    void setColor(const QColor& color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    QColor color_;
    qreal size_;
};

// A connection kind's tile in the kind's colour and symbol.
class KindIconView : public QWidget {
    Q_OBJECT
public:
    KindIconView(ConnectionKind kind, qreal size, QWidget* parent = nullptr);
    void setKind(ConnectionKind kind);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ConnectionKind kind_;
    qreal size_;
};

// Any object with a customisable icon; it reads the model on every paint. A model that is a
// QObject is followed so a deleted one draws nothing.
class CustomizableIconView : public QWidget {
    Q_OBJECT
public:
    CustomizableIconView(const IconCustomizable* model, qreal size, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const IconCustomizable* model_;
    QPointer<const QObject> guard_;
    bool guarded_ = false;
    qreal size_;
};

// A connection's icon, redrawn when its icon choices or kind change.
class ConnectionIconView : public CustomizableIconView {
    Q_OBJECT
public:
    ConnectionIconView(Connection* connection, qreal size, QWidget* parent = nullptr);
};

// A workspace's icon, redrawn when its icon choices change.
class WorkspaceIconView : public CustomizableIconView {
    Q_OBJECT
public:
    WorkspaceIconView(Workspace* workspace, qreal size, QWidget* parent = nullptr);
};

// The application's icon at side × side, or, when it has none, a plain rounded square in
// `standIn` so a view that expects one always has it.
QPixmap applicationIconPixmap(int side, const QColor& standIn);
