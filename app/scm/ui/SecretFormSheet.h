#pragma once

#include <QFuture>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

// A small form that stores a secret: its fields, then the red text of a store that failed (hidden
// until then) and Cancel and Save. Cancel asks to close; Save runs the form's store off the GUI
// thread, is held back until the store answers, and asks to close once it took the secret.
class SecretFormSheet : public QWidget {
    Q_OBJECT
public:
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* saveButton() const { return save_; }
    QLabel* failureText() const { return failure_; }

Q_SIGNALS:
    void cancelled();
    void saved();

protected:
    explicit SecretFormSheet(QWidget* parent);
    // Adds the failure text and the buttons under the fields already in `stack`.
    void addFoot(QVBoxLayout* stack, const QString& failure, const QString& failureName);
    // Save is on while no store runs and the form may be saved.
    void refreshSave();

private:
    // The store of what the form holds; true once the secret is stored.
    virtual QFuture<bool> store() = 0;
    virtual bool canSave() const { return true; }
    virtual void stored() {}
    void save();

    QLabel* failure_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* save_ = nullptr;
    bool saving_ = false;
};
