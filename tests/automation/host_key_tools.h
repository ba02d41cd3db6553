// The fingerprint forms the trust tests send, made from the sshd peer's public key files.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>

namespace host_key_tools {

// The hex SHA-256 that ssh-keygen reports for a public key file.
inline QString keygenHex(const QString& pub) {
    QProcess p;
    p.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-lf"), pub, QStringLiteral("-E"), QStringLiteral("sha256")});
    p.waitForFinished(30000);
    const QString line = QString::fromUtf8(p.readAllStandardOutput());
    const qsizetype at = line.indexOf(QStringLiteral("SHA256:"));
    if (at < 0) return {};
    const QString b64 = line.mid(at + 7).section(u' ', 0, 0);
    return QString::fromLatin1(QByteArray::fromBase64(b64.toLatin1(), QByteArray::OmitTrailingEquals).toHex());
}

// The unpadded Base64 of the digest, as ssh prints it after "SHA256:".
inline QString base64Of(const QString& hex) {
    return QString::fromLatin1(QByteArray::fromHex(hex.toLatin1()).toBase64(QByteArray::OmitTrailingEquals));
}

inline std::string shown(const QString& hex) { return "SHA256:" + base64Of(hex).toStdString(); }

// "AB:CD:…": upper-case hex digit pairs.
inline QString colonHex(const QString& hex) {
    QStringList pairs;
    for (qsizetype i = 0; i < hex.size(); i += 2) pairs.append(hex.mid(i, 2).toUpper());
    return pairs.join(QLatin1Char(':'));
}

// The same key with its first digit changed.
inline QString otherKey(const QString& hex) {
    QString other = hex;
    other[0] = other[0] == QLatin1Char('a') ? QLatin1Char('b') : QLatin1Char('a');
    return other;
}

}  // namespace host_key_tools
