#pragma once

#include <QPointer>
#include <QWidget>

class Connection;
class QLabel;
class QStackedLayout;
class QToolButton;

// The inside of one connection tab: the connection's icon, which the close button replaces on
// the selected tab and while the pointer is over the label, then the name, elided in the middle.
class ConnectionTabLabel : public QWidget {
    Q_OBJECT
public:
    ConnectionTabLabel(Connection* connection, bool selected, QWidget* parent = nullptr);

    bool selected() const { return selected_; }
    bool hovering() const { return hovering_; }
    QToolButton* closeButton() const { return close_; }
    QWidget* iconView() const { return icon_; }
    // The name as drawn at the current width.
    QString displayedName() const;
    QString name() const { return name_; }

Q_SIGNALS:
    // The close button: closing the tab deletes this label.
    void closeRequested();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setHovering(bool on);
    void refresh();

    QPointer<Connection> connection_;
    bool selected_;
    bool hovering_ = false;
    QString name_;
    QStackedLayout* box_ = nullptr;
    QWidget* icon_ = nullptr;
    QToolButton* close_ = nullptr;
    QLabel* nameLabel_ = nullptr;
};
