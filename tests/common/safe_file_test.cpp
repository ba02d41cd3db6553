// The one safe way to open a file: what it reads, what it refuses and why, and the private writes.
#include "common/SafeFile.h"
#include "support/OpenSockets.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace safe_file_test {

namespace {

using SafeFile::Failure;
using SafeFile::Kind;
using SafeFile::Links;

QByteArray native(const QString& path) { return QFile::encodeName(path); }

class SafeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        write(QStringLiteral("file"), "0123456789");
        write(QStringLiteral("empty"), "");
        ASSERT_EQ(
            ::symlink(native(at(QStringLiteral("file"))).constData(), native(at(QStringLiteral("link"))).constData()),
            0);
        ASSERT_EQ(::symlink("/dev/null", native(at(QStringLiteral("device-link"))).constData()), 0);
        ASSERT_EQ(::mkfifo(native(at(QStringLiteral("fifo"))).constData(), 0600), 0);
        ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("folder")));
        write(QStringLiteral("locked"), "secret");
        ASSERT_EQ(::chmod(native(at(QStringLiteral("locked"))).constData(), 0), 0);
    }
    QString at(const QString& name) const { return dir_.filePath(name); }
    void write(const QString& name, const QByteArray& bytes) {
        QFile f(at(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    QTemporaryDir dir_;
};

// Every kind of thing a path can hold, read whole and opened for streaming: only a regular file
// is read, a FIFO never holds the reader, and nothing stays open.
TEST_F(SafeFileTest, ReadsRegularFilesOnlyAndSaysWhyNot) {
    // Root reads a file whatever its bits: the system refuses a path through a file instead.
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        QString path;
        qint64 maxBytes;
        Links links;
        Failure want;
        Kind kind;
        int systemError;
        QByteArray bytes;
    };
    const std::vector<Case> cases = {
        {"regular", at(QStringLiteral("file")), -1, Links::refuse, Failure::none, Kind::regular, 0, "0123456789"},
        {"at the limit", at(QStringLiteral("file")), 10, Links::refuse, Failure::none, Kind::regular, 0, "0123456789"},
        {"empty", at(QStringLiteral("empty")), 0, Links::refuse, Failure::none, Kind::regular, 0, ""},
        {"over the limit", at(QStringLiteral("file")), 9, Links::refuse, Failure::tooLarge, Kind::regular, 0, ""},
        {"symlink refused", at(QStringLiteral("link")), -1, Links::refuse, Failure::link, Kind::link, ELOOP, ""},
        {"symlink followed", at(QStringLiteral("link")), -1, Links::follow, Failure::none, Kind::regular, 0,
         "0123456789"},
        {"FIFO", at(QStringLiteral("fifo")), -1, Links::follow, Failure::notRegular, Kind::fifo, 0, ""},
        {"device", QStringLiteral("/dev/null"), -1, Links::refuse, Failure::notRegular, Kind::device, 0, ""},
        {"link to a device", at(QStringLiteral("device-link")), -1, Links::follow, Failure::notRegular, Kind::device, 0,
         ""},
        {"directory", at(QStringLiteral("folder")), -1, Links::refuse, Failure::notRegular, Kind::folder, 0, ""},
        {"missing", at(QStringLiteral("nothing")), -1, Links::refuse, Failure::missing, Kind::other, ENOENT, ""},
        {"NUL in the path", at(QStringLiteral("file")) + QChar(0) + QStringLiteral("x"), -1, Links::follow,
         Failure::pathHasNul, Kind::other, 0, ""},
        {"unreadable", root ? at(QStringLiteral("file")) + QStringLiteral("/below") : at(QStringLiteral("locked")), -1,
         Links::refuse, Failure::system, Kind::other, root ? ENOTDIR : EACCES, ""},
    };
    const int before = orveltest::openDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SafeFile::Read read = SafeFile::read(c.path, c.maxBytes, c.links);
        EXPECT_EQ(read.failure, c.want) << read.reason().toStdString();
        EXPECT_EQ(read.bytes, c.bytes);
        if (c.want == Failure::notRegular || c.want == Failure::link) {
            EXPECT_EQ(read.kind, c.kind);
        }
        if (c.systemError) {
            EXPECT_EQ(read.systemError, c.systemError);
        }
        EXPECT_EQ(read.ok(), read.reason().isEmpty());

        const SafeFile::Opened opened = SafeFile::open(c.path, SafeFile::Options{c.links, c.maxBytes, false});
        EXPECT_EQ(opened.isOpen(), c.want == Failure::none);
        EXPECT_EQ(opened.status().failure, c.want);
        if (opened.isOpen()) {
            EXPECT_EQ(opened.info().st_size, c.bytes.size());
            // Blocking again: reads of the stream wait for data as usual.
            EXPECT_EQ(::fcntl(opened.fd(), F_GETFL) & O_NONBLOCK, 0);
            EXPECT_EQ(SafeFile::readRest(opened).bytes, c.bytes);
        }
        QFile file;
        EXPECT_EQ(SafeFile::openFile(file, c.path, SafeFile::Options{c.links, c.maxBytes, false}),
                  c.want == Failure::none);
        if (file.isOpen()) {
            EXPECT_EQ(file.readAll(), c.bytes);
        }
    }
    EXPECT_EQ(orveltest::openDescriptors(), before);
    EXPECT_EQ(SafeFile::Status{Failure::tooLarge}.reason(QStringLiteral("larger than 1 MiB")),
              QStringLiteral("larger than 1 MiB"));
}

// The rest of a file is read as it is when read, not as it was when opened: one that grew, one
// that grew past the bound, one that shrank, and ones larger than a single read.
TEST_F(SafeFileTest, ReadsTheRestOfAFileThatChangedAfterItWasOpened) {
    const QByteArray big(300 * 1024, 'b');
    struct Case {
        const char* name;
        QByteArray atOpen;
        QByteArray afterOpen;  // what the file holds when it is read
        qint64 maxBytes;
        Failure want;
    };
    const Case cases[] = {
        {"unchanged, larger than one read", big, big, -1, Failure::none},
        {"unchanged, at the bound", big, big, big.size(), Failure::none},
        {"grew", "abc", "abc" + big, -1, Failure::none},
        {"grew from empty", "", "xyz", -1, Failure::none},
        {"grew past the bound", "0123456789", "0123456789" + big, 100, Failure::tooLarge},
        {"shrank", big, "short", -1, Failure::none},
        {"emptied", big, "", -1, Failure::none},
    };
    const QString path = at(QStringLiteral("changing"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(f.write(c.atOpen), c.atOpen.size());
        }
        const SafeFile::Opened opened = SafeFile::open(path, SafeFile::Options{Links::refuse, c.maxBytes, false});
        ASSERT_TRUE(opened.isOpen());
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(f.write(c.afterOpen), c.afterOpen.size());
        }
        const SafeFile::Read read = SafeFile::readRest(opened, c.maxBytes);
        EXPECT_EQ(read.failure, c.want);
        EXPECT_EQ(read.bytes, c.want == Failure::none ? c.afterOpen : QByteArray());
    }
}

// A name in the system's own bytes is opened as it is, relative to its folder.
TEST_F(SafeFileTest, OpensANonUtf8NameInItsFolder) {
    const QByteArray raw("caf\xe9", 4);
    const QByteArray full = native(dir_.path()) + '/' + raw;
    const int created = ::open(full.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(created, 0);
    ASSERT_EQ(::write(created, "x", 1), 1);
    ::close(created);
    const int folder = ::open(native(dir_.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const SafeFile::Opened file = SafeFile::openAt(folder, raw);
    EXPECT_TRUE(file.isOpen()) << file.status().reason().toStdString();
    EXPECT_EQ(SafeFile::openAt(folder, QByteArray("link")).status().failure, Failure::link);
    EXPECT_EQ(SafeFile::openAt(folder, QByteArray("fi\0fo", 5)).status().failure, Failure::pathHasNul);
    ::close(folder);
    // Qt cannot name it to remove it with the folder.
    ::unlink(full.constData());
}

// The private writes: 0600, never through a link, never over what is there, never a FIFO.
TEST_F(SafeFileTest, PrivateWritesKeepToTheirOwnFiles) {
    const QString target = at(QStringLiteral("target"));
    write(QStringLiteral("target"), "outside");
    ::chmod(native(target).constData(), 0644);
    const QString planted = at(QStringLiteral("planted"));
    ASSERT_EQ(::symlink(native(target).constData(), native(planted).constData()), 0);
    const int before = orveltest::openDescriptors();

    // Replacing a link replaces the name; what it pointed to stays as it was.
    ASSERT_TRUE(SafeFile::replacePrivate(planted, "new"));
    struct stat st {};
    ASSERT_EQ(::lstat(native(planted).constData(), &st), 0);
    EXPECT_EQ(SafeFile::kindOf(st), Kind::regular);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(SafeFile::read(planted).bytes, QByteArray("new"));
    EXPECT_EQ(SafeFile::read(target).bytes, QByteArray("outside"));
    EXPECT_EQ(QDir(dir_.path()).entryList(QStringList{QStringLiteral(".planted.*")}, QDir::Hidden | QDir::Files),
              QStringList());
    QString why;
    EXPECT_FALSE(SafeFile::replacePrivate(at(QStringLiteral("no-folder/x")), "y", &why));
    EXPECT_FALSE(why.isEmpty());

    // Creating: a new file at 0600, never over a file, a link or a FIFO.
    const int fresh = SafeFile::createPrivate(at(QStringLiteral("fresh")));
    ASSERT_GE(fresh, 0);
    ASSERT_EQ(::fstat(fresh, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ::close(fresh);
    for (const char* name : {"fresh", "link", "fifo"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(SafeFile::createPrivate(at(QString::fromLatin1(name))), -1);
        EXPECT_EQ(errno, EEXIST);
    }

    // Appending: created at 0600, never through a link, never to a FIFO, device or folder.
    const int log = SafeFile::openPrivateForAppend(at(QStringLiteral("log")));
    ASSERT_GE(log, 0);
    ASSERT_EQ(::fstat(log, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(::fcntl(log, F_GETFL) & (O_APPEND | O_NONBLOCK), O_APPEND);
    ::close(log);
    for (const char* name : {"link", "fifo", "device-link", "folder"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(SafeFile::openPrivateForAppend(at(QString::fromLatin1(name))), -1);
    }
    EXPECT_EQ(SafeFile::read(target).bytes, QByteArray("outside"));
    EXPECT_EQ(orveltest::openDescriptors(), before);
}

}  // namespace

}  // namespace safe_file_test
