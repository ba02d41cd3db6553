// secret.set, workspace.create, workspace.icon, connection.move and connection.credential through
// the real control socket over a temp library and the keyring peer: the value of a secret goes to
// the secret store and a refused readability change never replaces it, two calls making the same
// secret end with one, images are read as regular files within the folder limit and bounded
// decoding, and every reply that is not ok leaves the verb's own changes taken back.

#include "library_verbs_fixture.h"

#include "automation/verbs/library/LibraryVerbs.h"
#include "library/LibraryRules.h"
#include "library/records/Tag.h"
#include "library/records/WorkspaceSecret.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace library_verbs2_test {

namespace {

using namespace library_verbs_fixture;

// Computes the CRC-32 that PNG uses, one bit at a time: the register starts with all bits set and
// is inverted at the end. The cast to quint8 keeps a negative char from being widened with ones
// into the upper bytes.
quint32 crc32Of(const QByteArray& bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        // The subtraction turns the lowest bit into a mask: 1 gives 0xFFFFFFFF and lets the
        // polynomial through, 0 gives 0 and leaves a plain shift.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Encodes in memory. The buffer writes into the array declared before it, which therefore outlives
// it.
QByteArray pngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A small, valid PNG whose header declares width × height.
QByteArray pngDeclaring(quint32 width, quint32 height) {
    QImage one(1, 1, QImage::Format_ARGB32);
    one.fill(Qt::red);
    QByteArray bytes = pngBytes(one);
    // After the 8-byte signature come the first chunk's length and type, 4 bytes each, so its data
    // starts at 16: width at 16 to 19, height at 20 to 23, highest byte first. For 30000, which is
    // 0x7530, the four bytes are 00 00 75 30.
    for (int i = 0; i < 4; ++i) {
        bytes[16 + i] = char((width >> (24 - 8 * i)) & 0xFF);
        bytes[20 + i] = char((height >> (24 - 8 * i)) & 0xFF);
    }
    // The checksum covers the 4 type bytes at 12 and the 13 data bytes, 17 in all, and sits right
    // behind them at 29. Without the new value a decoder could reject the file for its checksum
    // and never get to judge the size.
    const quint32 crc = crc32Of(bytes.mid(12, 17));
    for (int i = 0; i < 4; ++i) bytes[29 + i] = char((crc >> (24 - 8 * i)) & 0xFF);
    return bytes;
}

// Builds length, type, data and checksum. The length counts the data alone while the checksum
// covers type and data, so an empty IEND has length 0 but still a checksum over its four letters.
// The type must have four characters.
QByteArray pngChunk(const char* type, const QByteArray& data) {
    QByteArray chunk;
    const quint32 size = quint32(data.size());
    for (int i = 0; i < 4; ++i) chunk.append(char((size >> (24 - 8 * i)) & 0xFF));
    const QByteArray body = QByteArray(type, 4) + data;
    chunk.append(body);
    const quint32 crc = crc32Of(body);
    for (int i = 0; i < 4; ++i) chunk.append(char((crc >> (24 - 8 * i)) & 0xFF));
    return chunk;
}

// A real, black 8-bit grey PNG of side × side pixels: a small file whose picture needs side²
// bytes once decoded.
QByteArray greyPng(quint32 side) {
    QByteArray header;
    for (int i = 0; i < 4; ++i) header.append(char((side >> (24 - 8 * i)) & 0xFF));
    // Doubling the four width bytes adds an equal height, which makes the picture square.
    header += header;
    // Bit depth 8, then colour type 0 for grey, and zeros for compression, filter and interlace.
    // With the two sizes this makes the 13 bytes a PNG header must have.
    header.append(char(8)).append(char(0)).append(char(0)).append(char(0)).append(char(0));
    // Each row: filter byte 0, then the pixels.
    const QByteArray raw(qsizetype(side) * (side + 1), '\0');
    // qCompress puts a 4-byte length of its own in front of the zlib stream. PNG wants the bare
    // stream, so those bytes are cut off. For a side of 5000 the raw data is 5000 × 5001 =
    // 25,005,000 zero bytes, which shrink to a few kilobytes.
    const QByteArray deflated = qCompress(raw, 9).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", deflated) +
           pngChunk("IEND", {});
}

// Adds to the shared fixture a fixed answer for which icon names exist, removal of the secret
// items a test leaves in the keyring, and short ways to make files and connections. Connections
// made here are only inserted; a test must save the context before a verb is to find them in the
// store.
class LibraryVerbs2Test : public LibraryVerbsFixture {
protected:
    // The base set-up runs first. The check then accepts one name only, so results do not depend
    // on the icons installed on the machine.
    void SetUp() override {
        LibraryVerbsFixture::SetUp();
        LibraryVerbs::registerSymbolCheck([](const QString& name) { return name == QLatin1String("server.rack"); });
    }
    // Items are filed under the ids of their secrets, so they must be deleted while the context
    // can still list the rows, before the base class tears down. The symbol check is cleared
    // because it is registered globally.
    void TearDown() override {
        for (const WorkspaceSecret* s : context->fetch<WorkspaceSecret>())
            KeychainStore::deleteItem(s->id(), Slot::secret);
        LibraryVerbs::registerSymbolCheck({});
        LibraryVerbsFixture::TearDown();
    }
    // Compares names exactly, case included, unlike the verb, so it also shows which spelling was
    // stored. Gives null when there is no such secret.
    WorkspaceSecret* secretNamed(const QString& name) {
        for (WorkspaceSecret* s : context->fetch<WorkspaceSecret>())
            if (s->name() == name) return s;
        return nullptr;
    }
    // The name may include a folder, as in .ssh/key.png, but QFile creates no folders, so that one
    // must already exist in the home. The data is complete on disk once the file object is
    // destroyed on return.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = home_ + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    Connection* connection(const QString& name, Workspace* in, Credential* credential = nullptr,
                           ConnectionKind kind = ConnectionKind::postgres) {
        auto* c = new Connection(QUuid::createUuid(), name, QString(), kind, false, QString(), in, credential);
        context->insert(c);
        return c;
    }
};

}  // namespace

TEST_F(LibraryVerbs2Test, SecretSetStoresTheValueAndKeepsReadabilityThePersonsChoice) {
    workspace(QStringLiteral("A"));
    Workspace* main = workspace(QStringLiteral("Main"));
    // The default is neither the first nor the last workspace, by creation or by name, so a secret
    // landing in Main shows that the flag decided it.
    main->setIsDefault(true);
    workspace(QStringLiteral("B"));
    ASSERT_FALSE(context->save());

    // The name is trimmed before it is stored, and the variable name is derived from it: API key
    // becomes API_KEY, then _TOKEN is added.
    Json reply = send({{"cmd", "secret.set"}, {"name", " API key "}, {"secret", "v1"}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.at("created"), true);
    EXPECT_EQ(reply.at("secret").dump(),
              R"({"envVar":"API_KEY_TOKEN","name":"API key","readable":false,"service":"","workspace":"Main"})");
    // Later checks read the item through this record's id, which shows that further calls update
    // the same secret and do not make a second one.
    const WorkspaceSecret* apiKey = secretNamed(QStringLiteral("API key"));
    ASSERT_TRUE(apiKey);
    EXPECT_EQ(item(apiKey->id(), Slot::secret), QStringLiteral("v1"));

    // Another spelling of the name finds the existing secret, so created is false and the value is
    // replaced.
    reply = send({{"cmd", "secret.set"}, {"name", "api KEY"}, {"secret", "v2"}});
    EXPECT_EQ(reply.at("created"), false);
    EXPECT_EQ(item(apiKey->id(), Slot::secret), QStringLiteral("v2"));

    // Readability cannot be turned on by a command: refused before the value is touched.
    EXPECT_EQ(
        error({{"cmd", "secret.set"}, {"name", "API key"}, {"secret", "v3"}, {"readable", true}}),
        "'API key' already exists, and readability cannot be changed by a command; tick it on the secret in Orvel");
    EXPECT_EQ(item(apiKey->id(), Slot::secret), QStringLiteral("v2"));
    // Passing readable is not refused in itself: false matches what the secret already has, so
    // nothing would change and the new value is accepted.
    EXPECT_EQ(
        send({{"cmd", "secret.set"}, {"name", "API key"}, {"secret", "v4"}, {"readable", false}}).value("ok", false),
        true);

    // The value may also come under the key password. A new secret, unlike an existing one, can be
    // made readable by the call.
    ASSERT_EQ(send({{"cmd", "secret.set"}, {"name", "pw"}, {"password", "from password"}, {"readable", true}})
                  .value("ok", false),
              true);
    EXPECT_EQ(item(secretNamed(QStringLiteral("pw"))->id(), Slot::secret), QStringLiteral("from password"));
    EXPECT_TRUE(secretNamed(QStringLiteral("pw"))->isAgentReadable());
    // An empty secret is not passed over in favour of password: the key is present, so its empty
    // value is what gets judged.
    EXPECT_EQ(error({{"cmd", "secret.set"}, {"name", "empty"}, {"secret", ""}, {"password", "p"}}),
              "missing secret value (to remove a secret, delete it in the app)");

    reply = send({{"cmd", "secret.set"},
                  {"name", "deploy token"},
                  {"secret", "t"},
                  {"service", " GitHub "},
                  {"workspace", "b"}});
    // From the name, not the service.
    EXPECT_EQ(reply.at("secret").at("envVar"), "DEPLOY_TOKEN_TOKEN");
    EXPECT_EQ(reply.at("secret").at("service"), "GitHub");
    EXPECT_EQ(reply.at("secret").at("workspace"), "B");
    // A variable name given by the caller is used as it is after trimming, with no _TOKEN added.
    reply = send({{"cmd", "secret.set"}, {"name", "given"}, {"secret", "t"}, {"envVar", " MY_VAR "}});
    EXPECT_EQ(reply.at("secret").at("envVar"), "MY_VAR");

    // The value is a synced item, written off the GUI thread.
    EXPECT_TRUE(backend_->wasSynced(KeychainStore::account(apiKey->id(), Slot::secret)));
    EXPECT_TRUE(backend_->wasSynced(KeychainStore::account(secretNamed(QStringLiteral("pw"))->id(), Slot::secret)));
    // A keyring call can block, so none may have been made on the GUI thread during all the calls
    // above.
    EXPECT_EQ(backend_->onGuiThread.load(), 0);

    // Empties the record of writes, so that the check after the refused call sees only what that
    // call wrote.
    backend_->takeStored();
    const qsizetype secrets = context->fetch<WorkspaceSecret>().size();
    EXPECT_EQ(
        error({{"cmd", "secret.set"}, {"name", "x"}, {"secret", "t"}, {"workspace", "Nope"}}),
        "no workspace named 'Nope'; existing workspaces are 'A', 'B', 'Main'. Create it first with workspace.create "
        "if that is what you meant.");
    EXPECT_TRUE(backend_->takeStored().isEmpty());
    EXPECT_EQ(context->fetch<WorkspaceSecret>().size(), secrets);
    // Goes through the replies gathered so far, errors included. The refused v3 is in the list
    // too: an error must not repeat the value it turned down.
    for (const QByteArray& r : replies_)
        for (const char* value : {"v1", "v2", "v3", "v4", "from password"})
            EXPECT_FALSE(r.contains(value)) << r.toStdString();
}

TEST_F(LibraryVerbs2Test, SecretSetInAnEmptyLibraryMakesNothing) {
    // With no workspace to hold the secret the verb must neither create one nor write the value to
    // the keyring first.
    EXPECT_EQ(error({{"cmd", "secret.set"}, {"name", "x"}, {"secret", "t"}}),
              "there are no workspaces yet; create one with workspace.create");
    EXPECT_TRUE(context->fetch<Workspace>().isEmpty());
    EXPECT_TRUE(backend_->takeStored().isEmpty());
}

// Many calls making the same new secret at once end with one secret holding one of their
// values, and no item is left under any other id.
TEST_F(LibraryVerbs2Test, CallsMakingTheSameSecretAtOnceEndWithOne) {
    workspace(QStringLiteral("W"));
    ASSERT_FALSE(context->save());
    // The names alternate between X and x, which count as the same secret, so the calls also
    // collide across spellings.
    std::vector<Json> requests;
    for (int i = 0; i < 8; ++i)
        requests.push_back({{"cmd", "secret.set"}, {"name", i % 2 ? "x" : "X"}, {"secret", "v" + std::to_string(i)}});
    // A call that loses the race must still answer ok: it has to end up updating the secret that
    // another call made.
    for (const Json& reply : sendAll(requests)) EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    const QList<WorkspaceSecret*> all = context->fetch<WorkspaceSecret>();
    ASSERT_EQ(all.size(), 1);
    const QString account = KeychainStore::account(all.first()->id(), Slot::secret);
    const std::optional<QString> value = item(all.first()->id(), Slot::secret);
    ASSERT_TRUE(value);
    // Which of the eight values wins is left open, since the calls have no fixed order; it only
    // has to be one of them.
    EXPECT_TRUE(value->startsWith(QLatin1Char('v')));
    // Looks in the keyring itself and not through the test's recording backend. An account that
    // was written but is not the surviving secret's must be gone, and notFound is demanded so that
    // a failed lookup does not pass for a deletion.
    LibsecretBackend real;
    for (const QString& written : backend_->takeStored()) {
        if (written == account) continue;
        EXPECT_EQ(real.exists(written), SecretBackend::Status::notFound) << written.toStdString();
    }
}

TEST_F(LibraryVerbs2Test, WorkspaceCreateChecksColourSymbolAndTags) {
    workspace(QStringLiteral("prod"));
    context->insert(new Tag(QStringLiteral("existing"), 2));
    ASSERT_FALSE(context->save());

    // The colour is trimmed, loses the # at both ends and is put in capitals, so it is stored as
    // FF8800.
    Json reply = send({{"cmd", "workspace.create"},
                       {"name", "Orange"},
                       {"colorHex", " #ff8800# "},
                       {"icon", "server.rack"},
                       {"colorIndex", 7}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(
        reply.at("workspace").dump(),
        R"({"colorHex":"FF8800","colorIndex":7,"icon":"server.rack","isDefault":false,"name":"Orange","tags":[]})");
    EXPECT_EQ(error({{"cmd", "workspace.create"}, {"name", "Five"}, {"colorHex", "#FF880"}}),
              "colorHex 'FF880' is not a 6-digit sRGB hex like FF8800");
    EXPECT_EQ(error({{"cmd", "workspace.create"}, {"name", "G"}, {"colorHex", "GG8800"}}),
              "colorHex 'GG8800' is not a 6-digit sRGB hex like FF8800");
    EXPECT_EQ(error({{"cmd", "workspace.create"}, {"name", " Prod"}}), "a workspace named 'Prod' already exists");
    // Counted before a request that has both a new tag and a bad icon; the count afterwards shows
    // that no tag was made before the refusal.
    const qsizetype tags = context->fetch<Tag>().size();
    EXPECT_EQ(error({{"cmd", "workspace.create"}, {"name", "Icons"}, {"icon", "no.such.symbol"}, {"tags", {"new"}}}),
              "'no.such.symbol' is not an icon name Orvel knows on this system");
    EXPECT_EQ(context->fetch<Tag>().size(), tags);
    // Only prod and Orange exist: none of the refused calls left a workspace behind.
    EXPECT_EQ(context->fetch<Workspace>().size(), 2);
    // Both are refused before the store is reached: the verb answers while the GUI thread runs
    // nothing.
    for (const Json& bad : {Json{{"colorHex", "FF88"}}, Json{{"icon", "no.such.symbol"}}}) {
        Json request = bad;
        request["cmd"] = "workspace.create";
        // This name is already taken. An error about the colour or icon, and not about the name,
        // shows that those checks come first.
        request["name"] = "prod";
        const std::optional<ControlRequest> decoded = ControlRequest::decode(QByteArray::fromStdString(request.dump()));
        ASSERT_TRUE(decoded);
        // Calls the verb directly, because the point is that it can answer while the GUI thread
        // stands still. The request is captured by value, so the lambda has its own copy.
        const Json reply = answerWithoutTheGuiThread([this, decoded] {
            return LibraryVerbs::workspaceCreate(context, *decoded, makeLocalSocketCaller(QStringLiteral("cli")));
        });
        EXPECT_NE(reply.value("error", "").find(bad.begin().value().get<std::string>()), std::string::npos)
            << reply.dump();
    }

    // Tags are trimmed and blank ones dropped. The second b repeats B, whose first spelling is
    // kept, and Existing finds the tag already stored as existing. So five entries give three
    // tags, of which two are new.
    reply = send({{"cmd", "workspace.create"}, {"name", "Tagged"}, {"tags", {" a ", "", "B", "b", "Existing"}}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.at("workspace").at("tags").dump(), R"(["a","B","existing"])");
    EXPECT_EQ(reply.at("createdTags").dump(), R"(["a","B"])");
    EXPECT_EQ(reply.at("workspace").at("colorHex"), "");
    EXPECT_EQ(context->fetch<Tag>().size(), tags + 2);
}

TEST_F(LibraryVerbs2Test, NamesFromCallersAreSavedAsTheEditorsSaveThem) {
    workspace(QStringLiteral("Main"));
    ASSERT_FALSE(context->save());
    // A right-to-left override would show "abc\u202Egnp.exe" as "abcexe.png".
    struct Row {
        std::string sent, stored;
    };
    // Control and format characters are removed, not replaced by spaces, so the two lines run
    // together. The row with the zero byte needs its explicit length of 8, or the string would end
    // after nul. The last row shows the cut from 300 to 200 characters.
    const std::vector<Row> rows = {
        {"abc\u202Egnp.exe", "abcgnp.exe"},
        {"two\nlines\r\u2028here", "twolineshere"},
        {std::string("nul\0byte", 8), "nulbyte"},
        {" \u2066isolated\u2069", "isolated"},
        {std::string(300, 'n'), std::string(200, 'n')},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        // A number keeps the names apart: the first row is sent with 1 at the end and stored as
        // abcgnp.exe1. The long name gets none for its workspace, since the cut at 200 would drop
        // it anyway.
        const std::string suffix = std::to_string(++n);
        Json reply = send({{"cmd", "workspace.create"}, {"name", row.sent + (row.sent.size() > 200 ? "" : suffix)}});
        ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
        const std::string stored = row.stored + (row.sent.size() > 200 ? "" : suffix);
        EXPECT_EQ(reply.at("workspace").at("name"), stored);
        // The same text goes through a second verb, so both must clean names alike. Here the long
        // name does carry the suffix, which is cut off again.
        reply = send(
            {{"cmd", "connection.create"}, {"name", row.sent + suffix}, {"engine", "sqlite"}, {"workspace", "Main"}});
        ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
        EXPECT_EQ(reply.at("connection").at("name"), row.sent.size() > 200 ? std::string(200, 'n') : stored);
    }
    // Goes over what was stored, not what was replied, so a reply that is cleaned only for display
    // would not pass.
    QStringList names;
    for (const Workspace* w : context->fetch<Workspace>()) names << w->name();
    for (const Connection* c : context->fetch<Connection>()) names << c->name();
    for (const QString& name : names) {
        EXPECT_LE(name.size(), maxNameLength) << name.toStdString();
        for (const QChar c : name)
            EXPECT_FALSE(c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
                << name.toStdString();
    }
    // Nothing but controls is no name at all.
    EXPECT_EQ(error({{"cmd", "workspace.create"}, {"name", "\u202E\n\u202C"}}), "missing name");
    EXPECT_EQ(error({{"cmd", "connection.create"}, {"name", "\u2067\r\n"}, {"engine", "sqlite"}}), "missing name");
}

TEST_F(LibraryVerbs2Test, WorkspaceIconFitsAPictureIntoASquare) {
    Workspace* target = workspace(QStringLiteral("Pics"));
    target->setIconSymbol(QStringLiteral("server.rack"));
    ASSERT_FALSE(context->save());
    // Four times as wide as high: fitted into 256 × 256 it becomes 256 × 64, centred with (256 -
    // 64) / 2 = 96 clear rows above and below.
    QImage wide(512, 128, QImage::Format_RGB32);
    wide.fill(Qt::blue);
    const QString widePath = writeFile(QStringLiteral("wide.png"), pngBytes(wide));

    // The workspace is found without regard to case, and spaces around the path are dropped.
    Json reply = send({{"cmd", "workspace.icon"}, {"name", "pics"}, {"path", " " + widePath.toStdString() + " "}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_GT(reply.at("bytes").get<int>(), 0);
    EXPECT_EQ(reply.at("cleared"), false);
    // With no stored data this gives a null image, and the size check that follows stops the test
    // before any pixel is read.
    QImage stored = QImage::fromData(target->iconImageData().value_or(QByteArray()), "PNG");
    ASSERT_EQ(stored.size(), QSize(256, 256));
    // Rows 96 to 159 must be opaque and the rest transparent. Column 0 is checked as well as the
    // middle, which shows that the picture fills the whole width and is not cropped or padded at
    // the side.
    for (int y = 0; y < 256; ++y) {
        const int alpha = qAlpha(stored.pixel(128, y));
        EXPECT_EQ(alpha, y >= 96 && y < 160 ? 255 : 0) << y;
        EXPECT_EQ(qAlpha(stored.pixel(0, y)), y >= 96 && y < 160 ? 255 : 0) << y;
    }

    // A picture smaller than the icon is enlarged: at its own 64 pixels the corners of the stored
    // image would be transparent.
    QImage small(64, 64, QImage::Format_RGB32);
    small.fill(Qt::green);
    ASSERT_EQ(send({{"cmd", "workspace.icon"},
                    {"name", "Pics"},
                    {"path", writeFile(QStringLiteral("small.png"), pngBytes(small)).toStdString()}})
                  .value("ok", false),
              true);
    stored = QImage::fromData(*target->iconImageData(), "PNG");
    EXPECT_EQ(qAlpha(stored.pixel(0, 0)), 255);
    EXPECT_EQ(qAlpha(stored.pixel(255, 255)), 255);

    // An empty path is the request to clear and removes only the picture, so the symbol set at the
    // start is there again to be shown. Leaving path out is an error, so that a forgotten argument
    // cannot erase an icon.
    reply = send({{"cmd", "workspace.icon"}, {"name", "Pics"}, {"path", ""}});
    EXPECT_EQ(reply.dump(), R"({"bytes":0,"cleared":true,"ok":true,"workspace":"Pics"})");
    EXPECT_FALSE(target->iconImageData());
    EXPECT_EQ(target->iconSymbol(), QStringLiteral("server.rack"));
    EXPECT_EQ(error({{"cmd", "workspace.icon"}, {"name", "Pics"}}),
              "missing path (pass an empty string to clear the icon)");
}

TEST_F(LibraryVerbs2Test, WorkspaceIconReadsOnlyWhatItMay) {
    workspace(QStringLiteral("Pics"));
    ASSERT_FALSE(context->save());
    const QString text = writeFile(QStringLiteral("notes.txt"), "just text\n");
    // The header claims 30000 × 30000 pixels, about 3.6 GB at four bytes each, with data for just
    // one pixel. It must be turned down without allocating for the claimed size.
    const QString bomb = writeFile(QStringLiteral("bomb.png"), pngDeclaring(30000, 30000));
    const QString fifo = home_ + QStringLiteral("/pipe.png");
    // Opening a pipe for reading waits until someone writes to it, and nobody does here. The verb
    // has to notice that it is no regular file or it would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString missing = home_ + QStringLiteral("/missing.png");
    // Past the read limit: a sparse file, so nothing is written to disk.
    const QString huge = writeFile(QStringLiteral("huge.png"), pngBytes(QImage(4, 4, QImage::Format_RGB32)));
    // One byte more than 32 MiB, 33,554,433 in all. The start is still a valid PNG, so only the
    // size can be the reason for refusal.
    ASSERT_EQ(::truncate(QFile::encodeName(huge).constData(), (qint64(32) << 20) + 1), 0);
    // A real 5000 × 5000 picture in 24 KB: within the image reader's own default allowance, past
    // the verb's tighter one.
    const QString deep = writeFile(QStringLiteral("deep.png"), greyPng(5000));
    struct Row {
        QString path;
        std::string error;
    };
    const Row rows[] = {
        {text, text.toStdString() + " is not an image this computer can read"},
        {bomb, bomb.toStdString() + " is not an image this computer can read"},
        {fifo, fifo.toStdString() + " is not an image this computer can read"},
        {missing, "no file at " + missing.toStdString()},
        {huge, huge.toStdString() + " is larger than 32 MiB, too large for an icon"},
        {deep, deep.toStdString() + " is not an image this computer can read"},
    };
    for (const Row& row : rows) {
        // The limit of five seconds is generous. It is there to catch waiting on the pipe or
        // working through a huge picture, not to measure speed.
        QElapsedTimer clock;
        clock.start();
        // A bad file is reported first, even for a workspace that does not exist.
        EXPECT_EQ(error({{"cmd", "workspace.icon"}, {"name", "Nope"}, {"path", row.path.toStdString()}}), row.error);
        EXPECT_LT(clock.elapsed(), 5000) << row.path.toStdString();
    }

    // The folder policy's refusal comes before the file is opened; a client elsewhere is refused
    // before anything.
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // A valid picture, so that only the place where it lies can cause the refusal.
    const QString hidden = writeFile(QStringLiteral(".ssh/key.png"), pngBytes(picture));
    // The watch starts after the file has been written, so the test's own access is not counted.
    // Non-blocking mode lets the read at the end return at once when there are no events.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(
        ::inotify_add_watch(watch, QFile::encodeName(home_ + QStringLiteral("/.ssh")).constData(), IN_OPEN | IN_ACCESS),
        0);
    const std::string policy = error({{"cmd", "workspace.icon"}, {"name", "Pics"}, {"path", hidden.toStdString()}});
    // Only the start is fixed, as the rest of the text is the policy's own reason.
    EXPECT_EQ(policy.rfind("workspace.icon refused: ", 0), 0u) << policy;
    // Named from the home folder, it is judged as the file that would be opened.
    const std::string tilde = error({{"cmd", "workspace.icon"}, {"name", "Pics"}, {"path", "~/.ssh/key.png"}});
    EXPECT_EQ(tilde, policy);
    const std::string far = "workspace.icon reads a file on this computer, which is for clients on this computer";
    // Clients on the network get this one answer whatever the path is: first for a file the policy
    // refuses, then for a text file that would otherwise be reported as no image. So the answer
    // tells them nothing about the file.
    EXPECT_EQ(error({{"cmd", "workspace.icon"}, {"name", "Pics"}, {"path", hidden.toStdString()}},
                    caller(QStringLiteral("net"), AgentSource::network, true, true)),
              far);
    EXPECT_EQ(error({{"cmd", "workspace.icon"}, {"name", "Pics"}, {"path", text.toStdString()}},
                    caller(QStringLiteral("mcp:a via net"), AgentSource::mcp, true, true)),
              far);
    char events[4096];
    // A failed read means that no event is queued: nothing in the folder was opened or read during
    // the refused calls.
    EXPECT_LT(::read(watch, events, sizeof events), 0);
    ::close(watch);
}

TEST_F(LibraryVerbs2Test, ConnectionMoveKeepsNamesUniquePerWorkspace) {
    Workspace* prod = workspace(QStringLiteral("Prod"));
    Workspace* test = workspace(QStringLiteral("Test"));
    Connection* db = connection(QStringLiteral("db"), prod);
    // Differs from the other connection only in case. Names are compared without case, so this one
    // blocks a move of db into Test and makes a bare db ambiguous.
    connection(QStringLiteral("DB"), test);
    Connection* loose = connection(QStringLiteral("loose"), nullptr);
    ASSERT_FALSE(context->save());
    // Created after the first save, so it records only the saves the verbs cause.
    QSignalSpy saves(context, &ModelContext::didSave);

    // Moving to the workspace it is already in succeeds with moved false. The connection is named
    // as the caller wrote it, trimmed, while the workspaces appear in their stored spelling.
    EXPECT_EQ(send({{"cmd", "connection.move"}, {"connection", " Db "}, {"workspace", "prod"}, {"toWorkspace", "PROD"}})
                  .dump(),
              R"({"connection":"Db","from":"Prod","moved":false,"ok":true,"workspace":"Prod"})");
    EXPECT_EQ(error({{"cmd", "connection.move"}, {"name", "db"}, {"workspace", "Prod"}, {"toWorkspace", "test"}}),
              "'Test' already has a connection named 'db'");
    // Neither the connection nor the target exists, and the error names the target: the workspace
    // is looked up first.
    EXPECT_EQ(
        error({{"cmd", "connection.move"}, {"name", "nothing"}, {"toWorkspace", "nowhere"}}),
        "no workspace named 'nowhere'; existing workspaces are 'Prod', 'Test'. Create it first with workspace.create "
        "if that is what you meant.");
    // Without a workspace the name fits both connections. The verb must ask and not pick one.
    EXPECT_EQ(error({{"cmd", "connection.move"}, {"name", "db"}, {"toWorkspace", "Test"}}),
              "'db' exists in 'Prod', 'Test'; pass workspace to say which");
    // Only the audit entries were saved.
    for (const QList<QVariant>& save : saves)
        EXPECT_EQ(save.at(0).toStringList(), QStringList{QStringLiteral("AgentAuditEntry")});
    // The refused and empty moves above have left the link in memory as it was, not only the
    // store.
    EXPECT_EQ(db->workspace(), prod);

    // From is empty because the connection had no workspace. Its name is found without a workspace
    // argument since no other connection has it.
    EXPECT_EQ(send({{"cmd", "connection.move"}, {"name", "loose"}, {"toWorkspace", "test"}}).dump(),
              R"({"connection":"loose","from":"","moved":true,"ok":true,"workspace":"Test"})");
    EXPECT_EQ(loose->workspace(), test);
}

TEST_F(LibraryVerbs2Test, ConnectionCredentialRelinksAndTakesBackAFailedSave) {
    Workspace* prod = workspace(QStringLiteral("Prod"));
    // Two credentials share the label x, so the label alone cannot pick one; the login behind the
    // dot tells them apart.
    Credential* alice = credential(QStringLiteral("x"), QStringLiteral("alice"));
    Credential* bob = credential(QStringLiteral("x"), QStringLiteral("bob"));
    Credential* deploy = credential(QStringLiteral("deploy"), QStringLiteral("ci"));
    // The person's own connections to the same service with those logins.
    Workspace* mine = workspace(QStringLiteral("Mine"));
    connection(QStringLiteral("logs"), mine, deploy, ConnectionKind::s3);
    connection(QStringLiteral("logs as bob"), mine, bob, ConnectionKind::s3);
    Connection* bucket = connection(QStringLiteral("bucket"), prod, nullptr, ConnectionKind::s3);
    ConnectionFields fields;
    fields.bucket = QStringLiteral("logs");
    bucket->setFields(fields);
    ASSERT_FALSE(context->save());

    // Both names are matched without regard to case, and the reply gives them in their stored
    // spelling.
    Json reply = send({{"cmd", "connection.credential"}, {"connection", "Bucket"}, {"credential", "DEPLOY"}});
    EXPECT_EQ(
        reply.dump(),
        R"({"access":"readWrite","changed":true,"connection":"bucket","credential":"deploy · ci","ok":true,"previousCredential":"","workspace":"Prod"})");
    // The detail line includes the credential's label, so it has to be rebuilt when the link
    // changes.
    EXPECT_EQ(bucket->detail(), QStringLiteral("s3://logs \u00b7 deploy"));
    // The full form, label and login, is accepted too. It names the credential already linked, so
    // the call is ok but reports no change.
    EXPECT_EQ(send({{"cmd", "connection.credential"}, {"name", "bucket"}, {"credential", "deploy \u00b7 CI"}}).dump(),
              R"({"changed":false,"connection":"bucket","credential":"deploy · ci","ok":true})");
    EXPECT_EQ(error({{"cmd", "connection.credential"}, {"name", "bucket"}, {"credential", "x"}}),
              "'x' is ambiguous; pass one of: 'x \u00b7 alice', 'x \u00b7 bob'");
    EXPECT_EQ(error({{"cmd", "connection.credential"}, {"name", "bucket"}}),
              "missing credential; name one from credential.list");

    {
        // A second process takes the write lock until the end of this block, so the verb gets as
        // far as its save and fails there.
        orveltest::LockingCli cli(storePath_, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held);
        const std::string text =
            error({{"cmd", "connection.credential"}, {"name", "bucket"}, {"credential", "x · bob"}});
        EXPECT_EQ(text.rfind("could not save: ", 0), 0u) << text;
    }
    // The link, the text derived from it and the credential's own list of connections must all be
    // back as they were. Bob still has one connection, the one made in Mine at the start.
    EXPECT_EQ(bucket->credential()->label(), QStringLiteral("deploy"));
    EXPECT_EQ(bucket->detail(), QStringLiteral("s3://logs \u00b7 deploy"));
    EXPECT_EQ(bob->connections().size(), 1);
    EXPECT_TRUE(alice->connections().isEmpty());

    // A kind this version does not know is described as postgres (whose port is 5432).
    Connection* odd = connection(QStringLiteral("odd"), prod);
    odd->setKindRaw(QStringLiteral("cockroach"));
    ConnectionFields address;
    address.host = QStringLiteral("db.local");
    address.port = 5432;
    odd->setFields(address);
    // Deliberately wrong text, so that the check below shows that the detail was rebuilt and not
    // just left alone.
    odd->setDetail(QStringLiteral("stale"));
    Connection* oddToo = connection(QStringLiteral("odd too"), mine, deploy);
    oddToo->setKindRaw(QStringLiteral("cockroach"));
    oddToo->setFields(address);
    ASSERT_FALSE(context->save());
    ASSERT_EQ(send({{"cmd", "connection.credential"}, {"name", "odd"}, {"credential", "deploy"}}).value("ok", false),
              true);
    // The port is not shown because 5432 is the default of the kind it is described as. The raw
    // kind must stay cockroach: describing it as postgres must not rewrite it.
    EXPECT_EQ(odd->detail(), QStringLiteral("db.local \u00b7 TLS if offered"));
    EXPECT_EQ(odd->kindRaw(), QStringLiteral("cockroach"));
}

// Another process holds the store's write lock: every verb's save fails, and each takes back
// exactly what it did, leaving the person's unsaved rename in place.
TEST_F(LibraryVerbs2Test, AFailedSaveTakesBackEachVerbsOwnChange) {
    Workspace* prod = workspace(QStringLiteral("Prod"));
    Workspace* test = workspace(QStringLiteral("Test"));
    Workspace* other = workspace(QStringLiteral("Other"));
    const QByteArray oldIcon("old icon");
    // An icon is already there, so both icon requests, the new picture and the clearing, have
    // something to put back.
    prod->setIconImageData(oldIcon);
    Connection* db = connection(QStringLiteral("db"), prod);
    ASSERT_FALSE(context->save());
    const qsizetype tags = context->fetch<Tag>().size();
    // An edit left unsaved on purpose. It shares the context with the verbs, so a rollback of the
    // whole context would lose it.
    other->setName(QStringLiteral("Other, renamed in an open sheet"));
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString image = writeFile(QStringLiteral("pic.png"), pngBytes(picture));
    // Forgets earlier keyring writes, so that only those made under the lock are counted.
    backend_->takeStored();
    {
        orveltest::LockingCli cli(storePath_, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held);
        // None of these requests has a mistake in it, so each passes the verb's checks and fails
        // at the save alone. The first also makes two tags, and the secret has a value that goes
        // to the keyring, outside the store's own rollback.
        const Json requests[] = {
            {{"cmd", "workspace.create"}, {"name", "New"}, {"tags", {"fresh", "other"}}},
            {{"cmd", "workspace.icon"}, {"name", "Prod"}, {"path", image.toStdString()}},
            {{"cmd", "workspace.icon"}, {"name", "Prod"}, {"path", ""}},
            {{"cmd", "secret.set"}, {"name", "token"}, {"secret", "value-1"}, {"workspace", "Prod"}},
            {{"cmd", "connection.move"}, {"name", "db"}, {"toWorkspace", "Test"}},
        };
        for (const Json& request : requests) {
            const std::string text = error(request);
            EXPECT_EQ(text.rfind("could not save: ", 0), 0u) << request.dump() << text;
        }
    }
    EXPECT_EQ(context->fetch<Workspace>().size(), 3);
    EXPECT_EQ(context->fetch<Tag>().size(), tags);
    EXPECT_EQ(prod->iconImageData(), oldIcon);
    EXPECT_TRUE(context->fetch<WorkspaceSecret>().isEmpty());
    // The value of the refused secret must not stay behind in the keyring, where no record would
    // point to it any more.
    expectNoItemsLeft();
    EXPECT_EQ(db->workspace(), prod);
    // The connection must also be gone from the target's own list, not only point back to its old
    // workspace.
    EXPECT_TRUE(test->connections().isEmpty());
    EXPECT_EQ(other->name(), QStringLiteral("Other, renamed in an open sheet"));
    // Still true because the rename is waiting to be saved: taking back the verbs' changes neither
    // saved nor dropped it.
    EXPECT_TRUE(context->hasChanges());
}

}  // namespace library_verbs2_test
