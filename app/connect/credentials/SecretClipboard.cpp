/*
 * Puts a secret on the clipboard and clears it after a delay if nothing else was written since. A
 * counter raised by the clipboard's change signal is noted after the write and compared again when
 * the timer fires. For a workspace secret the keychain is read on the executor first, and the
 * value then comes back to be copied.
 */
#include "connect/credentials/SecretClipboard.h"

#include "common/threads/DelayScheduler.h"
#include "connect/CoreCallExecutor.h"
#include "library/records/WorkspaceSecret.h"
#include "security/KeychainStore.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

#include <chrono>

SecretClipboard& SecretClipboard::shared() {
    // Never deleted, so it stays valid as the context of pending timers and deliveries.
    static SecretClipboard* instance = new SecretClipboard;
    return *instance;
}

void SecretClipboard::watch(QClipboard* clipboard) {
    if (watched_ == clipboard) return;
    // Without this, changes on the former clipboard would go on raising the counter.
    if (watched_) disconnect(watched_, nullptr, this, nullptr);
    watched_ = clipboard;
    connect(clipboard, &QClipboard::dataChanged, this, [this] { ++generation_; });
    connect(clipboard, &QObject::destroyed, this, [this] { watched_ = nullptr; });
}

void SecretClipboard::copy(const QString& value, QClipboard* clipboard, int delaySeconds) {
    if (value.isEmpty() || !clipboard) return;
    watch(clipboard);
    auto* data = new QMimeData;
    data->setText(value);
    data->setData(QString::fromLatin1(passwordManagerHintType), QByteArrayLiteral("secret"));
    data->setData(QString::fromLatin1(concealedType), QByteArray());
    clipboard->setMimeData(data);
    // The write itself counts as a change, so the counter is read after it. If the write takes it
    // from 4 to 5, 5 is kept; another copy makes it 6 and the timer leaves the clipboard alone.
    const quint64 written = generation_;
    QPointer<QClipboard> target(clipboard);
    DelayScheduler::shared().after(std::chrono::seconds(delaySeconds), this, [this, target, written] {
        if (target && generation_ == written) target->clear();
    });
}

void copySecretToPasteboard(const QString& value, QClipboard* clipboard, int delaySeconds) {
    SecretClipboard::shared().copy(value, clipboard, delaySeconds);
}

void copyWorkspaceSecretValue(WorkspaceSecret* secret, std::function<void(bool copied)> completion) {
    if (!secret) {
        if (completion) completion(false);
        return;
    }
    const QUuid id = secret->id();
    auto reading = CoreCallExecutor::shared().submit(
        [id] { return KeychainStore::read(id, SecretSlot::secret).value_or(QString()); },
        CoreCallPriority::userInitiated);
    CoreCallExecutor::deliver(reading, &SecretClipboard::shared(), [completion](const QString& value) {
        if (!value.isEmpty()) copySecretToPasteboard(value, QGuiApplication::clipboard());
        if (completion) completion(!value.isEmpty());
    });
}

#include "moc_SecretClipboard.cpp"
