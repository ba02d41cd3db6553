#pragma once

#include "library/records/ConnectionKind.h"

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class ConnectionForm;
#include "widgets/ui/pickers/IconPickerPopover.h"
class QLineEdit;

// The connection's icon as the form holds it: its picture when the bytes decode, else the tile.
class ConnectionIconButton : public QAbstractButton {
    Q_OBJECT
public:
    ConnectionIconButton(ConnectionForm* form, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    // The picture is drawn (the bytes decode as an image).
    bool showsImage() const;
    QString shownSymbol() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ConnectionForm* form_;
    QImage image_;
};

// The first row of the form: the icon button, which opens the icon and colour picker below
// itself, and the name field whose placeholder is the kind's example name.
class ConnectionIconRow : public QWidget {
    Q_OBJECT
public:
    ConnectionIconRow(ConnectionForm* form, QWidget* parent = nullptr);

    ConnectionIconButton* iconButton() const { return button_; }
    QLineEdit* nameField() const { return name_; }
    // The picker while it is open.
    IconPickerPopover* picker() const { return picker_.data(); }

    static QString exampleName(ConnectionKind kind);
    // The custom colour when on; else the palette colour at a valid index; else the kind's.
    static QColor iconColor(const ConnectionForm& form);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void syncPicker();

    ConnectionForm* form_;
    ConnectionIconButton* button_;
    QLineEdit* name_;
    QPointer<IconPickerPopover> picker_;
};
