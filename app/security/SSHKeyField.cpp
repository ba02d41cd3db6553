#include "security/SSHKeyField.h"

#include "common/DebugLog.h"
#include "common/SafeFile.h"

#include <QDir>
#include <QStringDecoder>

namespace {

struct KeyFileText {
    std::optional<QString> text;
    QString reason;  // why text is none
};

KeyFileText readKeyFileText(const QString& path) {
    const SafeFile::Read read = SafeFile::read(path, SSHKeyField::maxKeyFileBytes, SafeFile::Links::follow);
    if (!read.ok()) return {std::nullopt, read.reason(QStringLiteral("larger than 1 MiB"))};
    // The text exactly as stored, a byte-order mark included.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    // Decoding is lazy: the work happens in this conversion to QString, so hasError() tells
    // something only after it.
    QString text = decoder.decode(read.bytes);
    if (decoder.hasError()) return {std::nullopt, QStringLiteral("not valid UTF-8 text")};
    return {std::move(text), QString()};
}

bool keyFieldInSandbox() { return qEnvironmentVariableIsSet("APP_SANDBOX_CONTAINER_ID"); }

}  // namespace

namespace SSHKeyField {

bool isFileReference(const QString& secret) { return secret.startsWith(QStringView(fileReferencePrefix)); }

QString fileReference(const QString& path) {
    return QStringView(fileReferencePrefix).toString() + QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

std::optional<QString> resolveKeyText(const std::optional<QString>& secret) {
    if (!secret) return std::nullopt;
    if (!isFileReference(*secret)) return secret;
    const QString path = secret->mid(QStringView(fileReferencePrefix).size());
    const KeyFileText key = readKeyFileText(path);
    if (!key.text) {
        // The path and the reason only: the key's text never goes to the log.
        debugLog(LogCategory::connections, [&]() -> QString {
            return QStringLiteral("key file ") + path + QStringLiteral(" could not be read: ") + key.reason;
        });
        QString failure = QStringLiteral("unreadable key file ") + path + QStringLiteral(": ") + key.reason;
        if (keyFieldInSandbox())
            failure +=
                QStringLiteral(". Grant its folder in Settings > Folders (Grant .ssh Folder), or choose the file "
                               "again in the credential.");
        return failure;
    }
    // A certificate that cannot be read or is blank is no failure: the key goes alone.
    const KeyFileText certificate = readKeyFileText(path + QStringLiteral("-cert.pub"));
    if (!certificate.text) return key.text;
    const QString trimmed = certificate.text->trimmed();
    if (trimmed.isEmpty()) return key.text;
    QString out = *key.text;
    // The certificate has to start on a line of its own, so a key whose last line is unterminated
    // gets a line feed first.
    if (!out.endsWith(QLatin1Char('\n'))) out += QLatin1Char('\n');
    return out + trimmed + QLatin1Char('\n');
}

}  // namespace SSHKeyField
