#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class Connection;
class Credential;
class QPushButton;

// The connections using one credential, in a popup under its usage button: choosing one
// closes the popup and reports it.
class UsagePopover : public QWidget {
    Q_OBJECT
public:
    UsagePopover(Credential* credential, const QList<Connection*>& connections, QWidget* parent = nullptr);

    QList<QPushButton*> connectionButtons() const { return buttons_; }
    QList<Connection*> connections() const;

Q_SIGNALS:
    void connectionChosen(Connection* connection);

private:
    QList<QPointer<Connection>> connections_;
    QList<QPushButton*> buttons_;
};
