#include "automation/ui/CopyConfirmation.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

CopyConfirmation::CopyConfirmation(QObject* parent) : QObject(parent) {}

void CopyConfirmation::put(const QString& text, bool secret) {
    auto* data = new QMimeData;
    data->setText(text);
    if (secret) data->setData(secretHintType, QByteArrayLiteral("secret"));
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setMimeData(data);
    else
        delete data;
}

void CopyConfirmation::copy(const QString& text, const QString& confirmation, bool secret) {
    put(text, secret);
    setText(confirmation);
    QTimer::singleShot(interval_, this, [this, confirmation] {
        if (text_ == confirmation) setText(std::nullopt);
    });
}

void CopyConfirmation::setText(const std::optional<QString>& text) {
    if (text_ == text) return;
    text_ = text;
    Q_EMIT textChanged();
}

#include "moc_CopyConfirmation.cpp"
