/*
 * Ties widgets to the form's Qt properties, which are looked up by name in its meta-object.
 * follow() connects the property's notify signal to a PropertyRelay and runs the pull once, so a
 * widget shows the current value at once. The bind functions use it for form to widget and add a
 * signal connection for widget to form.
 */
#include "connect/ui/ConnectionFormBinding.h"

#include "connect/forms/ConnectionForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMetaProperty>

namespace ConnectionFormBinding {

namespace {

QMetaProperty formProperty(const ConnectionForm* form, const char* property) {
    const QMetaObject* meta = form->metaObject();
    const int index = meta->indexOfProperty(property);
    Q_ASSERT_X(index >= 0, "ConnectionFormBinding", property);
    return meta->property(index);
}

}  // namespace

// The relay is a child of the owner, so deleting the owner ends the updates. The property needs a
// NOTIFY signal, since changes are noticed through it.
void follow(ConnectionForm* form, const char* property, QObject* owner, std::function<void()> pull) {
    auto* relay = new PropertyRelay(owner, std::move(pull));
    const QMetaProperty p = formProperty(form, property);
    const QMetaMethod slot = relay->metaObject()->method(relay->metaObject()->indexOfSlot("fire()"));
    QObject::connect(form, p.notifySignal(), relay, slot);
    relay->fire();
}

void bindText(QLineEdit* edit, ConnectionForm* form, const char* property) {
    edit->setObjectName(QString::fromLatin1(property));
    follow(form, property, edit, [edit, form, property] {
        const QString value = form->property(property).toString();
        if (edit->text() != value) edit->setText(value);
    });
    // textEdited fires for typing but not for setText, so a pull is not written back.
    QObject::connect(edit, &QLineEdit::textEdited, form,
                     [form, property](const QString& text) { form->setProperty(property, text); });
}

void bindBool(QCheckBox* box, ConnectionForm* form, const char* property) {
    box->setObjectName(QString::fromLatin1(property));
    follow(form, property, box, [box, form, property] {
        const bool value = form->property(property).toBool();
        if (box->isChecked() != value) box->setChecked(value);
    });
    // toggled also fires for setChecked; the form is then handed the value it already holds.
    QObject::connect(box, &QCheckBox::toggled, form, [form, property](bool on) { form->setProperty(property, on); });
}

void bindChoice(QComboBox* combo, ConnectionForm* form, const char* property, std::function<int()> get,
                std::function<void(int)> set) {
    combo->setObjectName(QString::fromLatin1(property));
    follow(form, property, combo, [combo, get] {
        const int index = combo->findData(get());
        if (combo->currentIndex() != index) {
            const QSignalBlocker quiet(combo);
            combo->setCurrentIndex(index);
        }
    });
    QObject::connect(combo, &QComboBox::activated, form, [combo, set](int index) {
        const QVariant data = combo->itemData(index);
        if (data.isValid()) set(data.toInt());
    });
}

}  // namespace ConnectionFormBinding

#include "moc_ConnectionFormBinding.cpp"
