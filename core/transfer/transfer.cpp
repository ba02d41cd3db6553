#include "transfer/transfer.h"

#include "guard.h"
#include "qx.h"
#include "handles.h"
#include "text.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qx::xfer {

namespace xfer_ops {

HandleTable<XferHandle>& table() {
    static HandleTable<XferHandle> t;
    return t;
}

constexpr std::string_view kUnsupported = "unsupported on this protocol";

// The process's file-creation mask, read without changing it (umask() would, for every
// thread at once); 022 where the kernel does not say.
mode_t processUmask() {
    std::FILE* f = std::fopen("/proc/self/status", "re");
    if (!f) return 022;
    char line[256];
    unsigned mask = 022;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    std::fclose(f);
    return static_cast<mode_t>(mask & 0777);
}

Record cancelledRecord() { return failureRecord("Cancelled", "", ErrorKind::Cancelled); }

Record explainedRecord(const Backend& b, const Error& e) {
    const Explained x = b.explain(e);
    return failureRecord(x.sentence, x.hint);
}

// Session lost when the failure says so, else the backend's sentence and hint.
Record failedRecord(const Backend& b, const Error& e) {
    if (isConnectionLost(e)) return sessionLostRecord();
    return explainedRecord(b, e);
}

Record okRecord() { return Record().add("ok", true); }

// What an operation does once the backend call has returned: after an abort the backend is
// closed here, by the holder of `mu`.
void closeIfAborted(XferHandle& h) {
    if (h.isAborted()) h.closeBackend();
}

// The local file written by a download, counting into the handle.
class CountingFileSink : public Sink {
public:
    CountingFileSink(int fd, XferHandle& h) : fd_(fd), h_(h) {}
    std::optional<Error> write(const char* data, size_t n) override {
        if (h_.isAborted()) return cancelledError();
        size_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(fd_, data + done, n - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                return Error::fromErrno(errno, "write", "local file");
            }
            done += static_cast<size_t>(w);
        }
        if (n > 0) {
            h_.addBytes(static_cast<int64_t>(n));
            written_ += static_cast<int64_t>(n);
        }
        return std::nullopt;
    }
    int64_t written() const { return written_; }

private:
    int fd_;
    XferHandle& h_;
    int64_t written_ = 0;
};

// The local file read by an upload, counting into the handle.
class CountingFileSource : public Source {
public:
    CountingFileSource(int fd, XferHandle& h) : fd_(fd), h_(h) {}
    Result<size_t> read(char* buf, size_t n) override {
        if (h_.isAborted()) return cancelledError();
        for (;;) {
            const ssize_t r = ::read(fd_, buf, n);
            if (r < 0) {
                if (errno == EINTR) continue;
                return Error::fromErrno(errno, "read", "local file");
            }
            if (r > 0) h_.addBytes(r);
            return static_cast<size_t>(r);
        }
    }

private:
    int fd_;
    XferHandle& h_;
};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The local file an upload sends: opened without blocking and only when it is a regular file,
// so a planted FIFO or device cannot hold the transfer. Answers the failure when it is not.
std::optional<Record> openUploadSource(const std::string& local, Fd& in) {
    in.fd = ::open(local.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in.fd < 0) return failureRecord("Couldn't read the local file", errnoText(errno));
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) return failureRecord("Couldn't read the local file", errnoText(errno));
    if (!S_ISREG(st.st_mode)) return failureRecord("Couldn't read the local file", "not a regular file");
    ::fcntl(in.fd, F_SETFL, ::fcntl(in.fd, F_GETFL) & ~O_NONBLOCK);
    return std::nullopt;
}

std::string parentOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

// The name limit of the local folder a path is in; the usual 255 bytes when it cannot say.
size_t localNameMax(std::string_view path) {
    const long max = ::pathconf(parentOf(path).c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<size_t>(max) : kNameMax;
}

// Slash-joined path without doubled slashes or "." components (".." is kept as it is).
std::string cleanJoin(std::string_view dir, std::string_view name) {
    std::string joined = std::string(dir) + "/" + std::string(name);
    const bool absolute = !joined.empty() && joined[0] == '/';
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= joined.size()) {
        size_t j = joined.find('/', i);
        if (j == std::string::npos) j = joined.size();
        const std::string part = joined.substr(i, j - i);
        if (!part.empty() && part != ".") parts.push_back(part);
        i = j + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    if (out.empty()) out = ".";
    return out;
}

}  // namespace xfer_ops
using namespace xfer_ops;

Record entryRecord(const Entry& e) {
    Record r;
    r.add("name", e.name);
    if (!validUtf8(e.name)) r.add("nameBase64", base64Encode(e.name));
    return r.add("isDir", e.isDir).add("size", e.size).add("modified", e.modified).add("mode", e.mode);
}

Record certRecord(const CertInfo& c) {
    return Record().add("subject", c.subject).add("issuer", c.issuer).add("expires", c.expires).add("sha256", c.sha256);
}

Error listingTooLargeError(std::string_view who) {
    return Error(std::string(who) + ": the listing is larger than can be read");
}

Error unsupportedError() { return Error(std::string(kUnsupported)).setKind(ErrorKind::Unsupported); }
Error cancelledError() { return Error("cancelled").setKind(ErrorKind::Cancelled); }
Error notFoundError(std::string_view what) {
    std::string text(what);
    if (!text.empty()) text += ": ";
    return Error(text + "file does not exist", ENOENT, Cause::None, "stat");
}
bool isNotFound(const Error& e) { return e.hasErrno(ENOENT) || e.kind() == ErrorKind::NotFound; }
bool isUnsupported(const Error& e) { return e.kind() == ErrorKind::Unsupported || e.message() == kUnsupported; }

XferHandle::~XferHandle() {
    // The last owner: nobody runs on the handle any more.
    closeBackend();
}

void XferHandle::closeBackend() {
    if (closed.exchange(true)) return;
    if (backend) backend->close();
}

int64_t registerXfer(std::unique_ptr<Backend> backend) {
    auto h = std::make_shared<XferHandle>(std::move(backend));
    // The backend lives inside the handle, so a plain pointer outlives every call it makes.
    XferHandle* raw = h.get();
    h->backend->aborted = [raw] { return raw->isAborted(); };
    return table().add(std::move(h));
}

std::shared_ptr<XferHandle> xferFor(int64_t handle) { return table().find(handle); }

Record failureRecord(std::string_view error, std::string_view hint, std::optional<ErrorKind> kind) {
    Record r;
    r.add("ok", false).addNonEmpty("error", error).addNonEmpty("hint", hint).addKind(kind);
    return r;
}

Record sessionLostRecord() {
    return failureRecord("The connection was closed", "Reconnecting\u2026", ErrorKind::SessionLost);
}

bool isConnectionLost(const std::optional<Error>& e) {
    if (!e) return false;
    if (e->cause() == Cause::EndOfStream || e->cause() == Cause::UnexpectedEndOfStream ||
        e->cause() == Cause::ClosedConnection || e->kind() == ErrorKind::SessionLost)
        return true;
    return text::containsAny(text::lower(e->message()),
                             {"connection lost", "connection reset", "broken pipe", "use of closed network connection",
                              "eof", "connection closed", "not connected"});
}

std::string tempSiblingWith(std::string_view path, uint32_t random, size_t nameMax) {
    std::string_view p = path;
    std::string last;
    if (p.empty()) {
        last = ".";
    } else {
        while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
        if (p == "/") {
            last = "/";
        } else {
            const size_t slash = p.rfind('/');
            last = std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
        }
    }
    const std::string parent = parentOf(p);
    char name[32];
    std::snprintf(name, sizeof name, "%08x", random);
    const std::string suffix = ".orvel-" + std::string(name) + ".tmp";
    // A target whose name is near the limit would get a sibling past it: the short form then.
    if (1 + last.size() + suffix.size() > nameMax) return cleanJoin(parent, suffix);
    return cleanJoin(parent, "." + last + suffix);
}

std::string tempSibling(std::string_view path, size_t nameMax) {
    uint32_t random = 0;
    unsigned char* b = reinterpret_cast<unsigned char*>(&random);
    size_t got = 0;
    while (got < sizeof random) {
        const ssize_t r = ::getrandom(b + got, sizeof random - got, 0);
        if (r < 0) {
            QX_CHECK(errno == EINTR, "getrandom failed");
            continue;
        }
        got += static_cast<size_t>(r);
    }
    return tempSiblingWith(path, random, nameMax);
}

std::string normalizeFingerprint(std::string_view textIn) {
    std::string out;
    size_t i = 0;
    while (i <= textIn.size()) {
        size_t j = textIn.find(',', i);
        if (j == std::string_view::npos) j = textIn.size();
        std::string_view item = textIn.substr(i, j - i);
        i = j + 1;
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (item.empty()) continue;
        auto squeeze = [](std::string_view s) {
            std::string r;
            for (char c : s)
                if (c != ':' && c != ' ') r += c;
            return text::lower(r);
        };
        std::string norm;
        const size_t colon = item.find(':');
        if (colon != std::string_view::npos && colon >= 1 && item.substr(0, colon).find('-') != std::string_view::npos)
            norm = text::lower(item.substr(0, colon)) + ":" + squeeze(item.substr(colon + 1));
        else
            norm = squeeze(item);
        if (!out.empty()) out += ',';
        out += norm;
    }
    return out;
}

bool acceptableEntryName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

namespace xfer_ops {

ReplyText replyOf(const Record& r) {
    ReplyText out;
    out.raw(r.encode());
    return out;
}

// The listing's reply, written as it goes, as entryRecord would write each entry: a tree of
// records costs many times the names it holds (half a gigabyte for 400,000 short names).
ReplyText listingReply(const std::vector<Entry>& entries) {
    ReplyText out;
    out.raw(R"({"ok":true)");
    bool first = true;
    for (const auto& e : entries) {
        if (!acceptableEntryName(e.name)) continue;
        out.raw(first ? std::string_view(R"(,"entries":[{"name":)") : std::string_view(R"(,{"name":)"));
        first = false;
        out.string(e.name);
        if (!validUtf8(e.name)) out.raw(R"(,"nameBase64":")").raw(base64Encode(e.name)).raw('"');
        out.raw(R"(,"isDir":)").boolean(e.isDir);
        out.raw(R"(,"size":)").integer(e.size);
        out.raw(R"(,"modified":)").integer(e.modified);
        out.raw(R"(,"mode":)").integer(e.mode).raw('}');
    }
    if (!first) out.raw(']');
    out.raw('}');
    return out;
}

}  // namespace xfer_ops
using namespace xfer_ops;

ReplyText xferList(int64_t id, const std::string& path) {
    auto h = xferFor(id);
    if (!h) return replyOf(sessionLostRecord());
    if (h->isAborted()) return replyOf(cancelledRecord());
    std::lock_guard lock(h->mu);
    auto listed = h->backend->list(path);
    closeIfAborted(*h);
    if (!listed) {
        if (h->isAborted()) return replyOf(cancelledRecord());
        return replyOf(failedRecord(*h->backend, listed.error()));
    }
    return listingReply(listed.value());
}

Record xferDownload(int64_t id, const std::string& remote, const std::string& local) {
    auto h = xferFor(id);
    if (!h) return sessionLostRecord();
    if (h->isAborted()) return cancelledRecord();
    std::lock_guard lock(h->mu);
    h->setBytes(0);
    // The download goes to a sibling in the target's folder, renamed over the target only on
    // success; on any failure the sibling goes and the old target stays as it was.
    Fd tmp;
    std::string tmpPath = tempSibling(local, localNameMax(local));
    // Private while it is written; the finished file gets the mode any new file would.
    tmp.fd = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (tmp.fd < 0) return failureRecord("Couldn't create the local file", errnoText(errno));
    auto dropTemp = [&] {
        if (tmp.fd >= 0) ::close(tmp.fd);
        tmp.fd = -1;
        ::unlink(tmpPath.c_str());
    };
    CountingFileSink sink(tmp.fd, *h);
    bool opened = false;
    auto copyError = h->backend->readInto(remote, sink, opened);
    closeIfAborted(*h);
    if (!opened || copyError) {
        dropTemp();
        if (h->isAborted()) return cancelledRecord();
        const Error e = copyError ? *copyError : Error("the remote file could not be opened");
        // An open failure may be a lost session; a copy failure is explained as it is.
        return opened ? explainedRecord(*h->backend, e) : failedRecord(*h->backend, e);
    }
    if (::fchmod(tmp.fd, 0666 & ~processUmask()) != 0) {
        const int err = errno;
        dropTemp();
        return failureRecord("Couldn't finish writing the local file", errnoText(err));
    }
    const int fd = tmp.fd;
    tmp.fd = -1;
    if (::close(fd) != 0) {
        const int err = errno;
        dropTemp();
        return failureRecord("Couldn't finish writing the local file", errnoText(err));
    }
    if (::rename(tmpPath.c_str(), local.c_str()) != 0) {
        const int err = errno;
        dropTemp();
        return failureRecord("Couldn't finish writing the local file", errnoText(err));
    }
    return Record().add("ok", true).addNonEmpty("bytes", sink.written());
}

Record xferUpload(int64_t id, const std::string& local, const std::string& remote) {
    auto h = xferFor(id);
    if (!h) return sessionLostRecord();
    if (h->isAborted()) return cancelledRecord();
    std::lock_guard lock(h->mu);
    h->setBytes(0);
    Fd in;
    if (auto refused = openUploadSource(local, in)) return *refused;

    // Always through a sibling renamed over the name only once it is whole, so the listing never
    // shows a half-written file under the real name; a folder in its place gets the plain
    // write, which fails as it should.
    std::string target = remote;
    bool viaSibling = false;
    int32_t keptMode = -1;
    auto existing = h->backend->stat(remote);
    if (!existing || !existing.value().isDir) {
        target = tempSibling(h->backend->slashPath(remote));
        viaSibling = true;
        if (existing) keptMode = h->backend->keptMode(remote, existing.value());
    }
    CountingFileSource source(in.fd, *h);
    auto writeError = h->backend->write(target, source);
    if (writeError) {
        // Also after a cancel: the copy stopped at its own next step, so the session still
        // serves unless the abort had to wake it.
        if (viaSibling) h->backend->discard(target);
        closeIfAborted(*h);
        if (h->isAborted()) return cancelledRecord();
        return failedRecord(*h->backend, *writeError);
    }
    if (viaSibling) {
        if (auto e = existing ? h->backend->replaceWith(target, remote) : h->backend->rename(target, remote)) {
            h->backend->remove(target);
            const Explained x = h->backend->explain(*e);
            return failureRecord(std::string(existing ? "Uploaded, but the existing file could not be replaced: "
                                                      : "Uploaded, but the file could not be given its name: ") +
                                     x.sentence,
                                 x.hint);
        }
        if (keptMode >= 0) {
            if (auto e = h->backend->chmod(remote, keptMode); e && !isUnsupported(*e)) {
                const Explained x = h->backend->explain(*e);
                char text[96];
                std::snprintf(text, sizeof text,
                              "Uploaded and replaced, but its permissions (%04o) could not be restored: ",
                              static_cast<unsigned>(keptMode));
                return failureRecord(std::string(text) + x.sentence, x.hint);
            }
        }
    }
    return Record().add("ok", true).addNonEmpty("bytes", h->getBytes());
}

namespace xfer_ops {
template <class Op>
Record simpleOp(int64_t id, Op&& op) {
    auto h = xferFor(id);
    if (!h) return sessionLostRecord();
    std::lock_guard lock(h->mu);
    std::optional<Error> e = op(*h->backend);
    if (e) return failedRecord(*h->backend, *e);
    return okRecord();
}
}  // namespace xfer_ops
using namespace xfer_ops;

Record xferMkdir(int64_t id, const std::string& path) {
    return simpleOp(id, [&](Backend& b) { return b.mkdir(path); });
}
Record xferRename(int64_t id, const std::string& from, const std::string& to) {
    return simpleOp(id, [&](Backend& b) { return b.rename(from, to); });
}
Record xferRemove(int64_t id, const std::string& path) {
    return simpleOp(id, [&](Backend& b) { return b.remove(path); });
}
Record xferRemoveDir(int64_t id, const std::string& path) {
    return simpleOp(id, [&](Backend& b) { return b.removeDir(path); });
}

Record xferStat(int64_t id, const std::string& path) {
    auto h = xferFor(id);
    if (!h) return sessionLostRecord();
    std::lock_guard lock(h->mu);
    auto st = h->backend->stat(path);
    if (!st) {
        if (isNotFound(st.error())) return failureRecord("That file no longer exists", "", ErrorKind::NotFound);
        return failedRecord(*h->backend, st.error());
    }
    return Record().add("ok", true).add("entry", entryRecord(st.value()));
}

Record xferChmod(int64_t id, const std::string& path, int mode) {
    auto h = xferFor(id);
    if (!h) return sessionLostRecord();
    std::lock_guard lock(h->mu);
    auto e = h->backend->chmod(path, mode);
    if (!e) return okRecord();
    if (isUnsupported(*e)) return failureRecord("This server cannot set file permissions", "", ErrorKind::Unsupported);
    return failedRecord(*h->backend, *e);
}

Record xferWriteTarget(int64_t id, const std::string& path) {
    auto h = xferFor(id);
    if (!h) return sessionLostRecord();
    std::lock_guard lock(h->mu);
    auto target = h->backend->writeTarget(path);
    if (!target) {
        if (isNotFound(target.error())) return failureRecord("That file no longer exists", "", ErrorKind::NotFound);
        return failedRecord(*h->backend, target.error());
    }
    Entry entry = target.value().entry;
    entry.name = target.value().path;
    return Record()
        .add("ok", true)
        .add("entry", entryRecord(entry))
        .add("route", std::string(target.value().inPlace ? "inPlace" : "replace"));
}

Record xferUploadInPlace(int64_t id, const std::string& local, const std::string& remote) {
    auto h = xferFor(id);
    if (!h) return sessionLostRecord();
    if (h->isAborted()) return cancelledRecord();
    std::lock_guard lock(h->mu);
    h->setBytes(0);
    Fd in;
    if (auto refused = openUploadSource(local, in)) return *refused;
    // Only a regular file is written over: never a folder, a device or a FIFO.
    auto existing = h->backend->writeTarget(remote);
    if (!existing) {
        closeIfAborted(*h);
        if (h->isAborted()) return cancelledRecord();
        return failedRecord(*h->backend, existing.error());
    }
    if (existing.value().entry.isDir) return failureRecord("The file to write is a folder", "");
    CountingFileSource source(in.fd, *h);
    auto writeError = h->backend->write(remote, source);
    closeIfAborted(*h);
    if (writeError) {
        if (h->isAborted()) return cancelledRecord();
        return failedRecord(*h->backend, *writeError);
    }
    return Record().add("ok", true).addNonEmpty("bytes", h->getBytes());
}

int64_t xferProgressOf(int64_t id) {
    auto h = xferFor(id);
    return h ? h->getBytes() : 0;
}

void xferAbortHandle(int64_t id) {
    auto h = xferFor(id);
    if (!h) return;
    h->setAborted();
    // The running call stops at its next step (and cleans up after itself) if it can.
    std::unique_lock lock(h->mu, kAbortGrace);
    if (lock.owns_lock()) {
        h->closeBackend();
        return;
    }
    // Still running: woken, and it closes the backend on its way out.
    h->backend->wake();
}

void xferCloseHandle(int64_t id) {
    auto h = table().remove(id);
    if (!h) return;
    // Once out of the table no abort reaches the handle: a call still running (a stalled server
    // may hold it for good) is stopped here before we wait for the lock it holds.
    h->setAborted();
    h->backend->wake();
    std::lock_guard lock(h->mu);
    h->closeBackend();
}

}  // namespace qx::xfer

using namespace qx;

extern "C" QX_API char* QXXferList(int64_t handle, const char* path) {
    return guardChar([&] { return xfer::xferList(handle, argText(path)); });
}
extern "C" QX_API char* QXXferDownload(int64_t handle, const char* remotePath, const char* localPath) {
    return guardChar([&] { return xfer::xferDownload(handle, argText(remotePath), argText(localPath)); });
}
extern "C" QX_API char* QXXferUpload(int64_t handle, const char* localPath, const char* remotePath) {
    return guardChar([&] { return xfer::xferUpload(handle, argText(localPath), argText(remotePath)); });
}
extern "C" QX_API char* QXXferMkdir(int64_t handle, const char* path) {
    return guardChar([&] { return xfer::xferMkdir(handle, argText(path)); });
}
extern "C" QX_API char* QXXferStat(int64_t handle, const char* path) {
    return guardChar([&] { return xfer::xferStat(handle, argText(path)); });
}
extern "C" QX_API char* QXXferRename(int64_t handle, const char* oldPath, const char* newPath) {
    return guardChar([&] { return xfer::xferRename(handle, argText(oldPath), argText(newPath)); });
}
extern "C" QX_API char* QXXferRemove(int64_t handle, const char* path) {
    return guardChar([&] { return xfer::xferRemove(handle, argText(path)); });
}
extern "C" QX_API char* QXXferRemoveDir(int64_t handle, const char* path) {
    return guardChar([&] { return xfer::xferRemoveDir(handle, argText(path)); });
}
extern "C" QX_API char* QXXferChmod(int64_t handle, const char* path, int mode) {
    return guardChar([&] { return xfer::xferChmod(handle, argText(path), mode); });
}
extern "C" QX_API char* QXXferWriteTarget(int64_t handle, const char* path) {
    return guardChar([&] { return xfer::xferWriteTarget(handle, argText(path)); });
}
extern "C" QX_API char* QXXferUploadInPlace(int64_t handle, const char* localPath, const char* remotePath) {
    return guardChar([&] { return xfer::xferUploadInPlace(handle, argText(localPath), argText(remotePath)); });
}
extern "C" QX_API int64_t QXXferProgress(int64_t handle) {
    return guardInt([&] { return xfer::xferProgressOf(handle); });
}
extern "C" QX_API void QXXferClose(int64_t handle) {
    guardVoid([&] { xfer::xferCloseHandle(handle); });
}
extern "C" QX_API void QXXferAbort(int64_t handle) {
    guardVoid([&] { xfer::xferAbortHandle(handle); });
}
