/*
 * Checks two recognizers that judge data by its leading bytes: ImageFormat::sniff, which yields an
 * image format, and recognizedBinaryKind, which yields a name with a description. They answer
 * separately, so one input may satisfy both, either or neither. One test runs a table of
 * hand-written bytes, another places growing prefixes against an unreadable page, and the last
 * reads the heads of files that real tools have just written. That last test needs the tools
 * installed, and each must finish before its output is read.
 */
#include "editor/FileSignatures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace file_signatures_test {

// Takes int because values such as 0x89 would be a narrowing error in a braced list of signed
// char. Each value adds exactly one byte, zeros included.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(char(v));
    return out;
}

std::optional<QString> kindName(QByteArrayView data) {
    const std::optional<BinaryKind> kind = recognizedBinaryKind(data);
    if (!kind) return std::nullopt;
    return kind->name;
}

std::ostream& operator<<(std::ostream& out, const std::optional<ImageFormat>& format) {
    return out << (format ? format->rawValue().toStdString() : std::string("none"));
}

TEST(FileSignatureBytes, FormatsAndKindsOfLeadingBytes) {
    // The explicit length keeps the zero bytes: built from the bare literal, the array would end
    // after 5 bytes, at the first zero.
    const QByteArray riff = QByteArray("RIFF\x24\x00\x00\x00", 8);
    // The literal is split because f is a hex digit, so \x18 followed directly by ftyp would be
    // read as one longer escape.
    const QByteArray ftyp = QByteArray("\x00\x00\x00\x18"
                                       "ftyp",
                                       8);
    const QByteArray png = bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});
    struct Case {
        const char* what;
        QByteArray data;
        std::optional<ImageFormat> format;
        std::optional<const char*> kind;
    };
    // Many rows sit on either side of a limit. FF D8 FF already has the kind JPEG, but a format
    // needs a fourth byte. An icon whose count in bytes 4 and 5 is zero, or cut after byte 4,
    // keeps the kind ICO without a format. RIFF data is told apart by bytes 8 to 11, so WEBP
    // matches and WAVE does not.
    const Case cases[] = {
        {"jpeg, three bytes", bytes({0xFF, 0xD8, 0xFF}), std::nullopt, "JPEG"},
        {"jpeg, four bytes", bytes({0xFF, 0xD8, 0xFF, 0x00}), ImageFormat::jpeg, "JPEG"},
        {"gzip", bytes({0x1F, 0x8B}), std::nullopt, "gzip"},
        {"half of gzip", bytes({0x1F}), std::nullopt, std::nullopt},
        {"wave", riff + "WAVEfmt ", std::nullopt, std::nullopt},
        {"webp", riff + "WEBPVP8 ", ImageFormat::webp, std::nullopt},
        {"riff, 8 bytes only", riff, std::nullopt, std::nullopt},
        {"heic brand", ftyp + "heic", ImageFormat::heic, std::nullopt},
        {"mif1 brand", ftyp + "mif1", ImageFormat::heic, std::nullopt},
        {"avif brand", ftyp + "avif", std::nullopt, std::nullopt},
        {"mp42 brand", ftyp + "mp42", std::nullopt, std::nullopt},
        {"short brand", ftyp + "hei", std::nullopt, std::nullopt},
        {"ico without images", bytes({0, 0, 1, 0, 0, 0}), std::nullopt, "ICO"},
        {"ico", bytes({0, 0, 1, 0, 1, 0}), ImageFormat::ico, "ICO"},
        {"ico, five bytes", bytes({0, 0, 1, 0, 1}), std::nullopt, "ICO"},
        {"png cut after 7 bytes", png.first(7), std::nullopt, "PNG"},
        {"png", png, ImageFormat::png, "PNG"},
        {"bzip2", QByteArray("BZh91AY&SY"), std::nullopt, "bzip2"},
        {"xz", bytes({0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00}), std::nullopt, "xz"},
        {"zstd", bytes({0x28, 0xB5, 0x2F, 0xFD}), std::nullopt, "zstd"},
        {"pdf", QByteArray("%PDF-1.7"), std::nullopt, "PDF"},
        {"ogg", QByteArray("OggS"), std::nullopt, "Ogg"},
        {"mach-o, 64-bit little-endian", bytes({0xCF, 0xFA, 0xED, 0xFE}), std::nullopt, "Mach-O"},
        {"mach-o, another order", bytes({0xFE, 0xED, 0xFA, 0xCF}), std::nullopt, std::nullopt},
        {"empty", QByteArray(), std::nullopt, std::nullopt},
        {"text", QByteArray("hello, world"), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImageFormat::sniff(c.data), c.format) << c.what;
        // The expected name is wrapped as an optional QString so that both sides have one type and
        // an expected absence compares as nullopt.
        EXPECT_EQ(kindName(c.data), c.kind ? std::optional<QString>(QLatin1String(*c.kind)) : std::nullopt) << c.what;
    }
    // The table compares names only, so this checks a whole kind with its description, and that
    // bytes after the signature do no harm.
    EXPECT_EQ(recognizedBinaryKind(bytes({0x1F, 0x8B, 0x08})),
              (BinaryKind{QStringLiteral("gzip"), QStringLiteral("gzip-compressed data")}));
    // Adding or removing a signature changes this count, so update it together with the rows
    // above.
    EXPECT_EQ(knownBinarySignatures().size(), 14u);
}

// Bytes placed against an unreadable page: reading one byte past their end stops the test.
class GuardedBytes {
public:
    // Protection works on whole pages, so the data gets one page and the barrier the next. A
    // failed mapping leaves base_ null, which ok() reports.
    GuardedBytes() {
        page_ = std::size_t(sysconf(_SC_PAGESIZE));
        void* mapped = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = mapped == MAP_FAILED ? nullptr : static_cast<char*>(mapped);
        if (base_) mprotect(base_ + page_, page_, PROT_NONE);
    }
    ~GuardedBytes() {
        if (base_) munmap(base_, 2 * page_);
    }
    // A copy would unmap the same pages a second time in its destructor.
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    bool ok() const { return base_ != nullptr; }
    // Aligns the data to the end of the first page: with 4096-byte pages, 6 bytes start at offset
    // 4090. Call it only when ok() holds and with at most one page of data. The view points into
    // the mapping, so the next call overwrites it. Empty data yields a view starting at the
    // barrier itself, where even one byte read would fault.
    QByteArrayView place(QByteArrayView data) {
        char* at = base_ + page_ - data.size();
        if (!data.isEmpty()) std::memcpy(at, data.data(), std::size_t(data.size()));
        return QByteArrayView(at, data.size());
    }

private:
    std::size_t page_ = 0;
    char* base_ = nullptr;
};

TEST(FileSignatureBytes, ShortBuffersAreNeverReadPastTheirEnd) {
    GuardedBytes guard;
    ASSERT_TRUE(guard.ok());
    // Every head of every signature and of the image patterns, up to 12 bytes.
    QList<QByteArray> sources;
    for (const BinarySignature& signature : knownBinarySignatures())
        sources.append(signature.leadingBytes.toByteArray());
    // The third source stops two bytes into the brand, and those bytes are outside ASCII.
    sources << QByteArray("RIFF\0\0\0\0WEBP", 12)
            << QByteArray("\0\0\0\x18"
                          "ftypheic",
                          12)
            << QByteArray("\0\0\0\x18"
                          "ftyp\xF0\x9F",
                          10)
            << QByteArray("\0\0\1\0\1\0", 6);
    for (const QByteArray& source : sources)
        for (qsizetype n = 0; n <= source.size(); ++n) {
            // The prefix is copied out of its source first, since bytes following it there would
            // be readable and hide an overread.
            const QByteArrayView data = guard.place(QByteArrayView(source).first(n));
            // Both calls matter even for lengths with no expectation below, because an overread
            // would end the process here.
            const std::optional<ImageFormat> format = ImageFormat::sniff(data);
            const std::optional<BinaryKind> kind = recognizedBinaryKind(data);
            if (n < 4) {
                EXPECT_FALSE(format.has_value()) << n;
            }
            // Only gzip (2 bytes) and bzip2 and JPEG (3 bytes) are short enough for so few bytes.
            if (n < 2 || (n < 4 && !(source.startsWith("\x1F\x8B") || source.startsWith("BZh") ||
                                     source.startsWith("\xFF\xD8\xFF")))) {
                EXPECT_FALSE(kind.has_value()) << n << " " << source.toHex().toStdString();
            }
        }
}

// Runs a tool of the machine, which the set-up script installs for the tests.
void run(const QString& program, const QStringList& arguments, const QString& folder) {
    QProcess process;
    process.setWorkingDirectory(folder);
    // Arguments reach the program as they are, with no shell in between, so they need no quoting
    // and redirections have no effect.
    process.start(program, arguments);
    // Also false when the program could not be started, not only after the 60 seconds run out.
    ASSERT_TRUE(process.waitForFinished(60000)) << program.toStdString();
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit) << program.toStdString();
    // The exit code means something only after a normal exit, hence the order of these checks.
    ASSERT_EQ(process.exitCode(), 0) << program.toStdString() << ": " << process.readAllStandardError().toStdString();
}

// A file that cannot be opened gives an empty array, for which no kind is recognized, so a missing
// archive shows up as a failed comparison. A file shorter than 64 bytes is returned whole.
QByteArray headOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.read(64);
}

TEST(FileSignatureFiles, FilesMadeByTheMachinesTools) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path();
    {
        // The inner scope closes the file, which flushes its buffered text to disk before the
        // tools read it.
        QFile text(dir.filePath(QStringLiteral("plain.txt")));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write(QByteArray("some text to pack\n").repeated(64));
    }
    const QString plain = QStringLiteral("plain.txt");
    // A shell is needed for the redirections and for &&, which turns the first failing tool into
    // the exit code. Writing to standard output with -c leaves plain.txt in place for the next
    // tool.
    run(QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("gzip -c plain.txt > a.gz && bzip2 -c plain.txt > a.bz2"
                                              " && xz -c plain.txt > a.xz && zstd -q -c plain.txt > a.zst")},
        folder);
    run(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("a.zip"), plain}, folder);
    // The statements make sqlite3 write real content; a database without any may stay an empty
    // file with no header.
    run(QStringLiteral("sqlite3"),
        {QStringLiteral("a.db"), QStringLiteral("create table t(x); insert into t values (1);")}, folder);
    const std::pair<QString, BinaryKind> archives[] = {
        {dir.filePath(QStringLiteral("a.gz")), {QStringLiteral("gzip"), QStringLiteral("gzip-compressed data")}},
        {dir.filePath(QStringLiteral("a.bz2")), {QStringLiteral("bzip2"), QStringLiteral("bzip2-compressed data")}},
        {dir.filePath(QStringLiteral("a.xz")), {QStringLiteral("xz"), QStringLiteral("xz-compressed data")}},
        {dir.filePath(QStringLiteral("a.zst")), {QStringLiteral("zstd"), QStringLiteral("zstd-compressed data")}},
        {dir.filePath(QStringLiteral("a.zip")), {QStringLiteral("zip"), QStringLiteral("a zip archive")}},
        {dir.filePath(QStringLiteral("a.db")), {QStringLiteral("SQLite"), QStringLiteral("a SQLite database")}},
        {QStringLiteral("/bin/ls"), {QStringLiteral("ELF"), QStringLiteral("an ELF binary")}},
    };
    for (const auto& [path, kind] : archives) {
        const QByteArray head = headOf(path);
        EXPECT_EQ(recognizedBinaryKind(head), kind) << path.toStdString();
        EXPECT_FALSE(ImageFormat::sniff(head).has_value()) << path.toStdString();
    }

    // Debian's own ImageMagick, by its path: another convert may stand earlier on PATH.
    const QString convert = QStringLiteral("/usr/bin/convert");
    ASSERT_TRUE(QFile::exists(convert)) << "the set-up script's test packages install imagemagick";
    struct Image {
        const char* file;
        ImageFormat format;
        // Empty for BMP, TIFF, WebP and HEIC, which have a format but are expected to have no
        // binary kind.
        std::optional<BinaryKind> kind;
    };
    const Image images[] = {
        {"a.png", ImageFormat::png, BinaryKind{QStringLiteral("PNG"), QStringLiteral("a PNG image")}},
        {"a.jpg", ImageFormat::jpeg, BinaryKind{QStringLiteral("JPEG"), QStringLiteral("a JPEG image")}},
        {"a.gif", ImageFormat::gif, BinaryKind{QStringLiteral("GIF"), QStringLiteral("a GIF image")}},
        {"a.bmp", ImageFormat::bmp, std::nullopt},
        {"a.tiff", ImageFormat::tiff, std::nullopt},
        {"a.webp", ImageFormat::webp, std::nullopt},
        {"a.ico", ImageFormat::ico, BinaryKind{QStringLiteral("ICO"), QStringLiteral("a Windows icon")}},
        {"a.heic", ImageFormat::heic, std::nullopt},
    };
    for (const Image& image : images) {
        const QString name = QString::fromLatin1(image.file);
        // The extension of the output name selects the encoder, and the name is relative, so the
        // file lands in the temporary folder.
        run(convert, {QStringLiteral("-size"), QStringLiteral("16x16"), QStringLiteral("gradient:red-blue"), name},
            folder);
        const QByteArray head = headOf(dir.filePath(name));
        EXPECT_EQ(ImageFormat::sniff(head), image.format) << image.file;
        EXPECT_EQ(recognizedBinaryKind(head), image.kind) << image.file;
        EXPECT_EQ(ImageFormat::sniff(head)->rawValue(), ImageFormat(image.format).rawValue()) << image.file;
    }
}

}  // namespace file_signatures_test
