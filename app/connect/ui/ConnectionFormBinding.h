#pragma once

#include <QObject>

#include <functional>

class ConnectionForm;
class QCheckBox;
class QComboBox;
class QLineEdit;

// Widgets of the connection editor bound to one property of the form by its name: they show the
// form's value and write the person's edits straight back, so no widget holds state of its own.
namespace ConnectionFormBinding {

// Runs `pull` now and on every change of the property while `owner` lives.
void follow(ConnectionForm* form, const char* property, QObject* owner, std::function<void()> pull);

// The field's text follows the property (set only when it differs, so the cursor stays) and
// typing writes it.
void bindText(QLineEdit* edit, ConnectionForm* form, const char* property);
void bindBool(QCheckBox* box, ConnectionForm* form, const char* property);
// Items hold the value as their data (an enum as int); a value no item holds shows no selection
// and is kept until the person picks one.
void bindChoice(QComboBox* combo, ConnectionForm* form, const char* property, std::function<int()> get,
                std::function<void(int)> set);

}  // namespace ConnectionFormBinding

// Calls its function when the signal it is connected to fires.
class PropertyRelay : public QObject {
    Q_OBJECT
public:
    PropertyRelay(QObject* owner, std::function<void()> pull) : QObject(owner), pull_(std::move(pull)) {}

public Q_SLOTS:
    void fire() { pull_(); }

private:
    // Strategy: what the owner does at each change; the relay only turns a signal into this call.
    std::function<void()> pull_;
};
