#include "PrintQString.h"
#include "security/KnownHosts.h"
#include "security/TrustChallenge.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QStandardPaths>

#include <sys/stat.h>

namespace known_hosts_test {

using KnownHosts::PinOrigin;

namespace {

// The fixture's keys: SHA-256 of each blob as ssh-keygen -l -E sha256 prints it, in hex.
const QString kED = QStringLiteral("8ede853a4827f42f6889c8a903eb4fbeca7db154e492c87364d67976ab11efb4");
const QString kEDDisplay = QStringLiteral("SHA256:jt6FOkgn9C9oicipA+tPvsp9sVTkkshzZNZ5dqsR77Q");
const QString kRSA = QStringLiteral("0a2c7460d93b82c97c0c5573394795a8a6dfd3ad40b04b27ad919362a11d2e11");
const QString kEC = QStringLiteral("dbd8c6629957aef6ccefa1f69b92216af165d7166fb736b4c63eabea839851cc");
const QString kRSA2 = QStringLiteral("c656a6d30f38fcca8c73da6887894833433901ae3e8d6f3c07b7d8d007bacdef");
const QString kOther = QStringLiteral("ca38823b890dd1fc774248c954956f61a7870530bcdbcdb3a217194d6795606a");
// The key blobs themselves, for texts built in the tests.
const QString kEDBlob = QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAIBIA3sJxlukwbLMRbVwK/p3o22lFAwKTQjWtrarRkqnZ");
const QString kOtherBlob = QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAINzlh075LVsvDsng0yV8BjlhKBqWnHZmgQOYAVgIBfUB");

QString fixturePath() {
    return qEnvironmentVariable("ORVEL_SOURCE_DIR") + QStringLiteral("/tests/security/data/known_hosts");
}

QString scratch(const QString& name) {
    const QString dir = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/known-hosts");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

QString writeScratch(const QString& name, const QByteArray& bytes) {
    const QString path = scratch(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    return path;
}

class KnownHostsFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::exists(fixturePath())) << fixturePath().toStdString();
        KnownHosts::setPathOverride(fixturePath());
    }
    void TearDown() override { KnownHosts::setPathOverride(std::nullopt); }
};

QString pin(const QString& type, const QString& hex) { return type + QLatin1Char(':') + hex; }

}  // namespace

TEST_F(KnownHostsFile, PinListsByHostAndPort) {
    const QString ed = pin("ssh-ed25519", kED), rsa = pin("ssh-rsa", kRSA), ec = pin("ecdsa-sha2-nistp256", kEC);
    struct Case {
        const char* host;
        int port;
        QString spec;
        QString previous;
    };
    const Case cases[] = {
        // ed25519, RSA, ECDSA in file order: best type first, previous pin the ed25519 key.
        {"db.test", 22, ed + "," + ec + "," + rsa, kED},
        {"rsaonly.test", 22, rsa + "," + pin("ssh-rsa", kRSA2), kRSA},
        // Port 22 takes the bare name and [host]:22; another port only [host]:port.
        {"plain.test", 22, ed + "," + rsa, kED},
        {"PLAIN.Test", 22, ed + "," + rsa, kED},
        {"plain.test", 2222, ec, kEC},
        {"plain.test", 2200, "", ""},
        // Hashed names (ssh-keygen -H): [hashed.test]:2222 and the bare hashed.test.
        {"hashed.test", 2222, ed, kED},
        {"hashed.test", 22, rsa, kRSA},
        {"hashed.test", 2200, "", ""},
        // A negated name wins whichever side of the wildcard it stands.
        {"good.example.com", 22, ed + "," + rsa, kED},
        {"bad.example.com", 22, "", ""},
        // Patterns and the host are compared in lower case; an alias matches too. The
        // wildcard lines cover db.example.com as well: duplicates stay, in file order.
        {"db.example.com", 22, ed + "," + ed + "," + rsa, kED},
        {"DB.EXAMPLE.COM", 22, ed + "," + ed + "," + rsa, kED},
        {"db", 22, ed, kED},
        // A revoked line is left out; a host with revoked keys only has nothing to pin.
        {"rev.test", 22, rsa, kRSA},
        {"onlyrev.test", 22, "", ""},
        // CA line, two fields, comment and a key that is not Base64: skipped; the tab-separated
        // line counts like any other.
        {"junk.test", 22, ed + "," + rsa, kED},
        {"unknown.test", 22, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
        const KnownHosts::Pins pins = KnownHosts::pinSpec(std::nullopt, c.host, c.port);
        EXPECT_EQ(pins.spec, c.spec);
        EXPECT_EQ(pins.previousPin, c.previous);
        EXPECT_EQ(pins.origin, c.spec.isEmpty() ? PinOrigin::none : PinOrigin::knownHosts);
        EXPECT_EQ(pins.previousPinSource(),
                  c.spec.isEmpty() ? std::nullopt : std::optional<QString>(QStringLiteral("~/.ssh/known_hosts")));
        // An empty stored pin counts as none.
        EXPECT_EQ(KnownHosts::pinSpec(QString(), c.host, c.port), pins);
    }
    EXPECT_TRUE(KnownHosts::isRevoked(kOther, "onlyrev.test", 22));
}

TEST_F(KnownHostsFile, AStoredPinPassesThroughAsStored) {
    // Upper-case hex and a text that is no fingerprint alike: the core lower-cases.
    for (const QString& stored :
         QStringList{kED.toUpper(), QStringLiteral("not-a-fingerprint"), pin("SSH-ED25519", kRSA)}) {
        const KnownHosts::Pins pins = KnownHosts::pinSpec(stored, "db.test", 22);
        EXPECT_EQ(pins.spec, stored);
        EXPECT_EQ(pins.previousPin, stored);
        EXPECT_EQ(pins.origin, PinOrigin::connection);
        EXPECT_EQ(pins.previousPinSource(), std::nullopt);
    }

    // known_hosts that cannot be read (a FIFO nobody writes to) changes nothing and holds
    // nothing up.
    const QString fifo = scratch("fifo");
    QFile::remove(fifo);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    KnownHosts::setPathOverride(fifo);
    QElapsedTimer clock;
    clock.start();
    const KnownHosts::Pins pins = KnownHosts::pinSpec(kED, "db.test", 22);
    EXPECT_EQ(pins, (KnownHosts::Pins{kED, kED, PinOrigin::connection}));
    EXPECT_EQ(KnownHosts::pinSpec(std::nullopt, "db.test", 22), KnownHosts::Pins{});
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST_F(KnownHostsFile, AStoredPinThatKnownHostsRevokesIsNeverHandedOn) {
    // pinned.test lists the ed25519 key and revokes the other one.
    for (const QString& stored :
         QStringList{kOther, kOther.toUpper(), KnownHosts::displayFingerprint(kOther), pin("ssh-ed25519", kOther)}) {
        SCOPED_TRACE(stored.toStdString());
        const KnownHosts::Pins pins = KnownHosts::pinSpec(stored, "pinned.test", 22);
        EXPECT_EQ(pins.spec, pin("ssh-ed25519", kED));
        EXPECT_FALSE(pins.spec.contains(kOther));
        EXPECT_EQ(pins.previousPin, stored);
        EXPECT_EQ(pins.origin, PinOrigin::knownHosts);
    }
    // Revoked, and nothing else listed: nothing to pin, the revoked pin still reported.
    const KnownHosts::Pins none = KnownHosts::pinSpec(kOther, "onlyrev.test", 22);
    EXPECT_EQ(none.spec, "");
    EXPECT_EQ(none.previousPin, kOther);
    EXPECT_EQ(none.origin, PinOrigin::none);
    // The same key on a host that does not revoke it stays the connection's pin.
    EXPECT_EQ(KnownHosts::pinSpec(kOther, "db.test", 22).spec, kOther);
}

TEST_F(KnownHostsFile, MissingUndecodableAndNonRegularFilesListNothing) {
    QFile fixture(fixturePath());
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray good = fixture.readAll();
    const QString dir = scratch("a-folder");
    QDir().mkpath(dir);
    for (const QString& path : QStringList{scratch("missing"), dir}) {
        SCOPED_TRACE(path.toStdString());
        KnownHosts::setPathOverride(path);
        EXPECT_EQ(KnownHosts::readFile(), "");
        EXPECT_EQ(KnownHosts::pinSpec(std::nullopt, "db.test", 22), KnownHosts::Pins{});
        EXPECT_FALSE(KnownHosts::listedFingerprint(kED, "db.test", 22));
        EXPECT_FALSE(KnownHosts::isRevoked(kED, "rev.test", 22));
    }
}

// One line that is not UTF-8 spoils only itself: a Latin-1 comment or a Latin-1 host line for
// another host leave every other line, @revoked ones included, as they were; OpenSSH's
// ssh-keygen -F reads the same files alike.
TEST_F(KnownHostsFile, ALineThatIsNotUTF8SpoilsOnlyItself) {
    QFile fixture(fixturePath());
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray good = fixture.readAll();
    const QString keygen = QStandardPaths::findExecutable(QStringLiteral("ssh-keygen"));
    ASSERT_FALSE(keygen.isEmpty()) << "ssh-keygen (OpenSSH's client) is not installed";
    const QByteArray files[] = {
        "# admin: Jos\xe9\n" + good,
        good + "caf\xe9.test ssh-ed25519 " + kOtherBlob.toLatin1() + "\n",
        good + "\n\xff\xfe\x80 \xc3\x28\n",
    };
    int n = 0;
    for (const QByteArray& bytes : files) {
        SCOPED_TRACE(n);
        const QString path = writeScratch(QStringLiteral("latin1-%1").arg(n++), bytes);
        KnownHosts::setPathOverride(path);
        EXPECT_EQ(KnownHosts::readFile(), bytes);
        EXPECT_EQ(KnownHosts::pinSpec(std::nullopt, "db.test", 22).spec,
                  pin("ssh-ed25519", kED) + "," + pin("ecdsa-sha2-nistp256", kEC) + "," + pin("ssh-rsa", kRSA));
        EXPECT_EQ(KnownHosts::listedFingerprint(kED, "db.test", 22), kED);
        EXPECT_TRUE(KnownHosts::isRevoked(kED, "rev.test", 22));
        EXPECT_TRUE(KnownHosts::isRevoked(kOther, "onlyrev.test", 22));
        EXPECT_EQ(KnownHosts::pinSpec(kOther, "pinned.test", 22).spec, pin("ssh-ed25519", kED));
        EXPECT_FALSE(KnownHosts::revokesEveryKey(bytes, "rev.test", 22));
        QProcess p;
        p.start(keygen, {QStringLiteral("-F"), QStringLiteral("rev.test"), QStringLiteral("-f"), path});
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_TRUE(p.readAllStandardOutput().contains("REVOKED")) << "ssh-keygen -F";
    }
    // The comment after the key is never decoded: the line counts, revoked or not.
    const QByteArray commented = "latin.test ssh-ed25519 " + kEDBlob.toLatin1() +
                                 " Jos\xe9\n@revoked latin.test ssh-ed25519 " + kOtherBlob.toLatin1() +
                                 "\tcaf\xe9 au lait\n";
    EXPECT_EQ(KnownHosts::entries(commented, "latin.test", 22),
              (QList<KnownHosts::Entry>{{"ssh-ed25519", kED, false}, {"ssh-ed25519", kOther, true}}));
}

// A @revoked line that cannot be read might revoke any key: every host it could name then trusts
// no key, a stored pin and a key listed plainly included. A plain line that cannot be read is
// only skipped.
TEST_F(KnownHostsFile, AnUnreadableRevokedLineFailsClosedForTheHostsItCouldName) {
    const QByteArray ed = kEDBlob.toLatin1();
    const QByteArray listed = "a.test ssh-ed25519 " + ed + "\nb.test ssh-ed25519 " + ed + "\nsafe.test ssh-ed25519 " +
                              ed + "\n[a.test]:2222 ssh-ed25519 " + ed + "\n";
    struct Case {
        const char* what;
        QByteArray line;
        QStringList named;  // of a.test, b.test, safe.test (port 22) and a.test:2222
    };
    const Case cases[] = {
        {"a key that is not UTF-8", "@revoked a.test ssh-ed25519 AAAA\xe9" + ed + "\n", {"a.test"}},
        {"a key type that is not UTF-8", "@revoked a.test ssh-\xe9 " + ed + "\n", {"a.test"}},
        {"a key that is not Base64", "@revoked a.test,b.test ssh-ed25519 not*base64\n", {"a.test", "b.test"}},
        {"no key at all", "@revoked b.test ssh-ed25519\n", {"b.test"}},
        {"a readable negation holds", "@revoked *.test,!safe.test ssh-ed25519 \xe9\n", {"a.test", "b.test"}},
        {"a host field that is not UTF-8, with a name",
         "@revoked caf\xe9.test,b.test ssh-ed25519 " + ed + "\n",
         {"b.test"}},
        {"a host field that is not UTF-8, with a wildcard",
         "@revoked caf\xe9*.test ssh-ed25519 " + ed + "\n",
         {"a.test", "b.test", "safe.test", "a.test:2222"}},
        {"an unreadable negation excludes nothing",
         "@revoked !caf\xe9,[a.test]:2222 ssh-ed25519 " + ed + "\n",
         {"a.test:2222"}},
        {"a host field that is not UTF-8 names no plain host", "@revoked caf\xe9.test ssh-ed25519 " + ed + "\n", {}},
        {"a plain line that cannot be read is skipped", "a.test ssh-ed25519 \xe9\n", {}},
        {"a marker with nothing after it", "@revoked\n", {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray bytes = listed + c.line;
        KnownHosts::setPathOverride(writeScratch(QStringLiteral("unreadable-%1").arg(n++), bytes));
        for (const auto& [host, port] :
             {std::pair{"a.test", 22}, {"b.test", 22}, {"safe.test", 22}, {"a.test", 2222}}) {
            const QString name = port == 22 ? QString::fromLatin1(host) : QStringLiteral("%1:%2").arg(host).arg(port);
            SCOPED_TRACE(name.toStdString());
            const bool named = c.named.contains(name);
            EXPECT_EQ(KnownHosts::revokesEveryKey(bytes, host, port), named);
            EXPECT_EQ(KnownHosts::isRevoked(kED, host, port), named);
            EXPECT_EQ(KnownHosts::isRevoked(kOther, host, port), named);
            EXPECT_EQ(KnownHosts::listedFingerprint(kED, host, port).has_value(), !named);
            EXPECT_EQ(KnownHosts::pinSpec(std::nullopt, host, port).spec, named ? QString() : pin("ssh-ed25519", kED));
            const KnownHosts::Pins stored = KnownHosts::pinSpec(kOther, host, port);
            EXPECT_EQ(stored.spec, named ? QString() : kOther);
            EXPECT_EQ(stored.previousPin, kOther);
        }
    }
}

TEST(KnownHostsEntries, LineBreaksFieldsAndRanks) {
    const QString rsa =
        QStringLiteral("AAAAB3NzaC1yc2EAAAADAQABAAABgQCQAek9GvFrbZxTC8hqV6omo9hF4ashpMfrvP10AjKKF6fRhTTFu0m0byf4QXho"
                       "COdoAHZJsPEU7+fixBTFtOT4L73QZOXDVP83FYAac5lA2Pam0sz0UQqgiwvc+vEDeitywolbFsED8+md/FkVO7j6pNa6iG"
                       "xpJKRNegeILX2v147YD7UnM1ObYvb/U2aNyJZJC8eRmcPtlOL10NTrjpPu9Kkosbsw+HF2uXpRflDJUA8wtXZrtmeEpDfp"
                       "Mt8Q0UwX+BTVZ7aqJkkNANNh9qG+GJFebGIN54qDpckiVW3JUP3XiBjRxm8fmUkc3e8CPrBWvGBmraP1A2sOXCBqONYPUP"
                       "Tf2CjO302qo7LTd/LL8l77sM4BibuPimQSTLLGYxT+Rg9Nbssn2viUCVbLiL4WJpOb5zNtuKF/XJ6neMU/iKRM2woplxB0"
                       "ZgYQFTORPPaxMH4ppK/vgF2zU8XNCcRec3wY7ya1U5/gruP0889IikSdZoT4jzzfkYsSJBW6ufE=");
    // Every line break the parser knows, between two lines of one host.
    const QString first = "h.test ssh-ed25519 " + kEDBlob, second = "h.test ssh-rsa " + rsa;
    for (const QString& br :
         QStringList{QString("\n"), QString("\v"), QString("\f"), QString("\r"), QString("\r\n"), QString(QChar(0x85)),
                     QString(QChar(0x2028)), QString(QChar(0x2029)), QString("\n\n\r\n")}) {
        const QList<KnownHosts::Entry> entries = KnownHosts::entries(first + br + second + br, "h.test", 22);
        EXPECT_EQ(entries, (QList<KnownHosts::Entry>{{"ssh-ed25519", kED, false}, {"ssh-rsa", kRSA, false}}))
            << "break U+" << std::hex << int(br.at(0).unicode());
    }
    // Leading blanks and tabs are trimmed; a marker other than @revoked drops the line; the
    // key type stays as written; a hashed name with a piece too many never matches.
    const QString text = "  \t@revoked h.test SSH-ED25519 " + kOtherBlob + "\n" + "@other h.test ssh-rsa " + rsa +
                         "\n" + "|1|uulVKD1LVzs4QJ4x9bg+i3plGpM=|QVTDRtvLHfoT/SMKqvIw1eB4OPs=|x ssh-ed25519 " +
                         kEDBlob + "\n";
    EXPECT_EQ(KnownHosts::entries(text, "h.test", 22), (QList<KnownHosts::Entry>{{"SSH-ED25519", kOther, true}}));
    EXPECT_TRUE(KnownHosts::entries(text, "hashed.test", 2222).isEmpty());
    EXPECT_EQ(KnownHosts::entries("|1|uulVKD1LVzs4QJ4x9bg+i3plGpM=|QVTDRtvLHfoT/SMKqvIw1eB4OPs= ssh-ed25519 " + kEDBlob,
                                  "hashed.test", 2222)
                  .size(),
              1);
    // "?" stands for one character.
    EXPECT_EQ(KnownHosts::entries("h?.test ssh-ed25519 " + kEDBlob, "h1.test", 22).size(), 1);
    EXPECT_EQ(KnownHosts::entries("h?.test ssh-ed25519 " + kEDBlob, "h12.test", 22).size(), 0);
}

// Host fields read as OpenSSH reads them: "*" and "?" the only wildcards, brackets only the
// [host]:port form, "!" negation, hashed names, fields split at any run of blanks and tabs. Every
// case's file is also looked up with ssh-keygen -F (for port 22 under the bare name and
// [name]:22, the two names the pins are taken for), which must agree.
TEST(KnownHostsEntries, MatchAsOpenSSHReadsThem) {
    const QString keygen = QStandardPaths::findExecutable(QStringLiteral("ssh-keygen"));
    ASSERT_FALSE(keygen.isEmpty()) << "ssh-keygen (OpenSSH's client) is not installed";
    // A hashed [hashed.test]:2222, as ssh-keygen -H writes it.
    const QByteArray salt = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233");
    const QString hashed =
        QStringLiteral("|1|") + QString::fromLatin1(salt.toBase64()) + QLatin1Char('|') +
        QString::fromLatin1(
            QMessageAuthenticationCode::hash("[hashed.test]:2222", salt, QCryptographicHash::Sha1).toBase64());
    struct Case {
        QString line;  // %K: "ssh-ed25519 <key>", %T: the same with a tab
        const char* host;
        int port;
        bool matches;
        bool revoked = false;
        bool opensshAgrees = true;
    };
    const Case cases[] = {
        // Brackets are no character class: "[0-9]*" is text, and "[127.0.0.*]:2222" a [host]:port pattern.
        {"[0-9]* %K", "1.2.3.4", 22, false},
        {"[0-9]* %K", "5", 22, false},
        {"[127.0.0.*]:2222 %K", "127.0.0.1", 2222, true},
        {"[127.0.0.*]:2222 %K", "127.0.0.1", 22, false},
        {"[127.0.0.?]:22?2 %K", "127.0.0.9", 2232, true},
        {"[h.test %K", "h.test", 22, false},
        // Blanks and tabs, in any run, around any field.
        {"host.test\t%T", "host.test", 22, true},
        {" \t host.test \t %T\tcomment with words", "host.test", 22, true},
        {"@revoked\t*.test\t%T", "r.test", 22, true, true},
        {"@revoked *.test %K", "r.test", 22, true, true},
        // OpenSSH ends a marker at the line's first space even after a tab, and so misses this
        // revocation; here it counts.
        {"@revoked\tr.test %K", "r.test", 22, true, true, false},
        {"@cert-authority *.test %K", "c.test", 22, false},
        {"@other h.test %K", "h.test", 22, false},
        {"# h.test %K", "h.test", 22, false},
        {"h.test ssh-ed25519", "h.test", 22, false},
        // Wildcards, lists and negation, in lower case.
        {"*.test %K", "a.test", 22, true},
        {"*.test %K", "test", 22, false},
        {"a?.test %K", "ab.test", 22, true},
        {"a?.test %K", "a.test", 22, false},
        {"??.test %K", "ab.test", 22, true},
        {"* %K", "any.test", 2222, true},
        {"[*]:2222 %K", "any.test", 2222, true},
        {"[*]:2222 %K", "any.test", 22, false},
        {"a.test,b.test %K", "b.test", 22, true},
        {"!bad.test,*.test %K", "bad.test", 22, false},
        {"*.test,!bad.test %K", "bad.test", 22, false},
        {"*.test,!bad.test %K", "good.test", 22, true},
        {"!*.test %K", "a.test", 22, false},
        {"HOST.Test %K", "host.test", 22, true},
        {"host.test %K", "HOST.TEST", 22, true},
        {"*a*a*a*b %K", "aaaaaaaaaaaaaaaaaaaa.test", 22, false},
        {"*a*?*.t*t %K", "xaya.test", 22, true},
        // The port: brackets for any but 22.
        {"[host.test]:2222 %K", "host.test", 2222, true},
        {"host.test %K", "host.test", 2222, false},
        {"host.test:2222 %K", "host.test", 2222, false},
        {"[host.test]:2222 %K", "host.test", 22, false},
        {"[host.test]:22 %K", "host.test", 22, true},
        {hashed + " %K", "hashed.test", 2222, true},
        {hashed + " %K", "hashed.test", 22, false},
        {hashed + ",other.test %K", "other.test", 22, false},
    };
    const QString dir = scratch(QStringLiteral("openssh"));
    QDir().mkpath(dir);
    int n = 0;
    for (const Case& c : cases) {
        QString line = c.line;
        line.replace(QStringLiteral("%K"), QStringLiteral("ssh-ed25519 ") + kEDBlob);
        line.replace(QStringLiteral("%T"), QStringLiteral("ssh-ed25519\t") + kEDBlob);
        SCOPED_TRACE(QString(line.left(60) + QStringLiteral(" for ") + QString::fromLatin1(c.host) + u':' +
                             QString::number(c.port))
                         .toStdString());
        const QList<KnownHosts::Entry> ours = KnownHosts::entries(line + u'\n', QString::fromLatin1(c.host), c.port);
        EXPECT_EQ(ours.size(), c.matches ? 1 : 0);
        if (!ours.isEmpty()) {
            EXPECT_EQ(ours[0].sha256Hex, kED);
            EXPECT_EQ(ours[0].revoked, c.revoked);
        }

        const QString file = dir + QStringLiteral("/case-%1").arg(n++);
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(line.toUtf8() + '\n');
        }
        const QString host = QString::fromLatin1(c.host);
        QStringList names{QStringLiteral("[%1]:%2").arg(host).arg(c.port)};
        if (c.port == 22) names.prepend(host);
        bool found = false, revoked = false;
        for (const QString& name : names) {
            QProcess p;
            p.start(keygen, {QStringLiteral("-F"), name, QStringLiteral("-f"), file});
            ASSERT_TRUE(p.waitForFinished(20000));
            // "# Host <name> found: line 1 [CA|REVOKED]"; a CA key is no pin.
            for (const QByteArray& out : p.readAllStandardOutput().split('\n')) {
                if (!out.startsWith("# Host ") || out.trimmed().endsWith(" CA")) continue;
                found = true;
                revoked = revoked || out.trimmed().endsWith(" REVOKED");
            }
        }
        if (c.opensshAgrees) {
            EXPECT_EQ(found, c.matches) << "ssh-keygen -F";
            EXPECT_EQ(revoked, c.revoked) << "ssh-keygen -F";
        } else {
            EXPECT_NE(found && revoked, c.matches && c.revoked) << "ssh-keygen -F";
        }
    }
    // Many stars against a long name that almost matches: no backtracking blow-up (ssh-keygen
    // itself takes minutes here, so it is not asked).
    QElapsedTimer clock;
    clock.start();
    const QString stars = QStringLiteral("*a").repeated(40) + QStringLiteral("*b ssh-ed25519 ") + kEDBlob;
    EXPECT_TRUE(KnownHosts::entries(stars, QString(4000, u'a'), 22).isEmpty());
    EXPECT_LT(clock.elapsed(), 2000);
}

TEST(KnownHostsEntries, RanksOrderThePinListStablyAndKeepDuplicates) {
    const QString b = kEDBlob;
    const QByteArray text = QStringLiteral("r.test ssh-dss %1\n"
                                           "r.test sk-ssh-ed25519@openssh.com %1\n"
                                           "r.test rsa-sha2-512 %1\n"
                                           "r.test ECDSA-SHA2-nistp384 %1\n"
                                           "r.test ssh-rsa-cert-v01@openssh.com %1\n"
                                           "r.test ssh-ed25519 %1\n"
                                           "r.test ssh-rsa %1\n"
                                           "r.test SSH-ED25519-cert-v01@openssh.com %1\n")
                                .arg(b)
                                .toUtf8();
    KnownHosts::setPathOverride(writeScratch("ranks", text));
    const KnownHosts::Pins pins = KnownHosts::pinSpec(std::nullopt, "r.test", 22);
    QStringList types;
    for (const QString& entry : pins.spec.split(',')) types.append(entry.section(':', 0, 0));
    EXPECT_EQ(types.join(' ').toStdString(),
              "ssh-ed25519 SSH-ED25519-cert-v01@openssh.com ECDSA-SHA2-nistp384 rsa-sha2-512 ssh-rsa ssh-dss "
              "sk-ssh-ed25519@openssh.com ssh-rsa-cert-v01@openssh.com");
    EXPECT_EQ(pins.previousPin, kED);
    KnownHosts::setPathOverride(std::nullopt);
}

TEST_F(KnownHostsFile, ListedAndRevokedFingerprints) {
    EXPECT_EQ(KnownHosts::listedFingerprint(kEDDisplay, "db.test", 22), kED);
    EXPECT_EQ(KnownHosts::listedFingerprint(kED.toUpper(), "db.test", 22), kED);
    EXPECT_EQ(KnownHosts::listedFingerprint(kED, "rev.test", 22), std::nullopt);    // revoked there
    EXPECT_EQ(KnownHosts::listedFingerprint(kOther, "db.test", 22), std::nullopt);  // not listed
    EXPECT_EQ(KnownHosts::listedFingerprint("nonsense", "db.test", 22), std::nullopt);
    EXPECT_TRUE(KnownHosts::isRevoked(kEDDisplay, "rev.test", 22));
    EXPECT_FALSE(KnownHosts::isRevoked(kRSA, "rev.test", 22));
    EXPECT_FALSE(KnownHosts::isRevoked(kED, "db.test", 22));
    EXPECT_FALSE(KnownHosts::isRevoked("nonsense", "rev.test", 22));
}

// A key revoked on one line is revoked, whichever order another line lists it plainly in.
TEST_F(KnownHostsFile, ARevokedKeyListedAgainStaysRevoked) {
    const QByteArray text = QStringLiteral("after.test ssh-ed25519 %1\n"
                                           "after.test ssh-ed25519 %2\n"
                                           "@revoked after.test ssh-ed25519 %1\n"
                                           "@revoked before.test ssh-ed25519 %1\n"
                                           "before.test ssh-ed25519 %1\n")
                                .arg(kEDBlob, kOtherBlob)
                                .toUtf8();
    KnownHosts::setPathOverride(writeScratch("relisted", text));
    EXPECT_EQ(KnownHosts::pinSpec(std::nullopt, "after.test", 22).spec, pin("ssh-ed25519", kOther));
    EXPECT_EQ(KnownHosts::pinSpec(std::nullopt, "before.test", 22).spec, QString());
    for (const char* host : {"after.test", "before.test"}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(KnownHosts::listedFingerprint(kED, host, 22), std::nullopt);
        EXPECT_TRUE(KnownHosts::isRevoked(kED, host, 22));
    }
    EXPECT_EQ(KnownHosts::listedFingerprint(kOther, "after.test", 22), kOther);
}

TEST(KnownHostsFingerprints, NormaliseBytesAndDisplay) {
    QString pairs;
    for (int i = 0; i < 64; i += 2) pairs += (i ? ":" : "") + kED.mid(i, 2).toUpper();
    for (const QString& form :
         QStringList{kEDDisplay, kEDDisplay + "=", "sha256:" + kEDDisplay.mid(7), "  " + kEDDisplay + "\n",
                     kED.toUpper(), pairs, " " + kED.left(32) + " " + kED.mid(32) + "\t"}) {
        SCOPED_TRACE(form.toStdString());
        EXPECT_EQ(KnownHosts::normalizedFingerprintHex(form), kED);
        EXPECT_EQ(KnownHosts::displayFingerprint(form), kEDDisplay);
        EXPECT_EQ(KnownHosts::bytes(form), QByteArray::fromHex(kED.toLatin1()));
    }
    EXPECT_EQ(kEDDisplay.size(), 50);
    EXPECT_EQ(KnownHosts::displayFingerprint(kRSA).size(), 50);

    const QString base64Of31 = "SHA256:" + QString::fromLatin1(QByteArray(31, 'x').toBase64());
    for (const QString& bad : QStringList{kED.left(63), kED.left(63) + "g", base64Of31, QString("SHA256:not base64!"),
                                          QString(""), kED + "0", QString("SHA256:") + kED}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_EQ(KnownHosts::normalizedFingerprintHex(bad), std::nullopt);
        EXPECT_EQ(KnownHosts::bytes(bad), std::nullopt);
        EXPECT_EQ(KnownHosts::displayFingerprint(bad), "");
    }
}

TEST(TrustChallengeSummary, KeysForNewAndChangedChallenges) {
    TrustChallenge fresh{"db.test", "db.test:22", "ssh-ed25519", "",
                         kED,       std::nullopt, std::nullopt,  TrustSubject::sshHostKey};
    const auto summary = fresh.automationSummary();
    EXPECT_EQ(summary.dump(), nlohmann::ordered_json({{"host", "db.test"},
                                                      {"keyType", "ssh-ed25519"},
                                                      {"sha256", kED.toStdString()},
                                                      {"fingerprint", kEDDisplay.toStdString()},
                                                      {"changed", false},
                                                      {"kind", "sshHostKey"}})
                                  .dump());

    TrustChallenge changed = fresh;
    changed.previousPin = kRSA;
    changed.previousPinSource = QStringLiteral("~/.ssh/known_hosts");
    const auto all = changed.automationSummary();
    ASSERT_EQ(all.size(), 9u);
    EXPECT_EQ(all["changed"], true);
    EXPECT_EQ(all["previousSha256"], kRSA.toStdString());
    EXPECT_EQ(all["previousFingerprint"], KnownHosts::displayFingerprint(kRSA).toStdString());
    EXPECT_EQ(all["previousSource"], "~/.ssh/known_hosts");
    EXPECT_EQ(all.begin().key(), "host");

    // The connection's own pin has no source; a pin that is no fingerprint shows as "".
    TrustChallenge cert = fresh;
    cert.kind = TrustSubject::certificate;
    cert.fingerprintSHA256 = "not hex";
    cert.previousPin = "also not hex";
    const auto certSummary = cert.automationSummary();
    EXPECT_EQ(certSummary.size(), 8u);
    EXPECT_EQ(certSummary["kind"], "certificate");
    EXPECT_EQ(certSummary["fingerprint"], "");
    EXPECT_EQ(certSummary["previousFingerprint"], "");
    EXPECT_EQ(certSummary["sha256"], "not hex");
}

}  // namespace known_hosts_test
