// The transfer family: one handle per open SFTP, FTP/FTPS or SMB session, the table of handles,
// the operations the application calls on a handle, and the JSON reply they share.
//
// A handle runs one operation at a time (`mu`); progress and abort work from other threads
// while one runs (`progressMu`). Lock order: the table lock alone; `mu`, then briefly
// `progressMu`, never the other way. Abort sets the flag and waits up to kAbortGrace for the
// running call to stop at its next step (a copy checks the flag between chunks, and an upload
// then removes its temporary sibling); only a call still running then is woken (the backend's
// wake(), which may end the connection). The backend is closed by abort when it gets `mu`,
// else by the interrupted operation on its way out. So no library object is freed under a
// running call.
#pragma once

#include "errors.h"
#include "reply.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::xfer {

// How long an abort waits for the running call to stop by itself before waking it.
inline constexpr std::chrono::milliseconds kAbortGrace{2000};

// The longest name (in bytes) of one file that a folder takes, unless it says otherwise.
inline constexpr size_t kNameMax = 255;

// One remote file or folder.
struct Entry {
    std::string name;  // the server's bytes, UTF-8 or not
    bool isDir = false;
    int64_t size = 0;
    int64_t modified = 0;  // seconds since 1970 UTC; 0 when the server gives no time
    int32_t mode = 0;      // 0..0777; 0 in listings; -1 where the backend cannot say
};
// "name" is the shown text (bytes that are not UTF-8 as U+FFFD); a name that is not UTF-8 also
// travels whole as "nameBase64", which every call that takes a path accepts decoded.
Record entryRecord(const Entry& e);

// Listings stop at this many bytes of names and their bookkeeping rather than grow without end.
inline constexpr size_t kMaxListingBytes = 64 * 1024 * 1024;
// The listing failure every family gives at that bound: "<who>: the listing is larger than can be read".
Error listingTooLargeError(std::string_view who);

// An identity the person may have to trust (a TLS certificate or an SSH host key).
struct CertInfo {
    std::string subject;
    std::string issuer;
    std::string expires;  // "YYYY-MM-DD" UTC; "" for an SSH host key
    std::string sha256;   // 64 lower-case hex digits
};
Record certRecord(const CertInfo& c);

// The texts of `explain`.
struct Explained {
    std::string sentence;
    std::string hint;
};

// A pull source (upload) and a push sink (download). read answers 0 at the end.
class Source {
public:
    virtual ~Source() = default;
    virtual Result<size_t> read(char* buf, size_t n) = 0;
};
class Sink {
public:
    virtual ~Sink() = default;
    virtual std::optional<Error> write(const char* data, size_t n) = 0;
};

// The fixed failures the operations recognise.
Error unsupportedError();                    // "unsupported on this protocol", kind Unsupported
Error cancelledError();                      // "cancelled", kind Cancelled
Error notFoundError(std::string_view what);  // "<what>: file does not exist", ENOENT
bool isNotFound(const Error& e);
bool isUnsupported(const Error& e);

class Backend {
public:
    virtual ~Backend() = default;
    virtual std::optional<Error> chmod(const std::string& path, int32_t mode) = 0;
    // Ends the session; called at most once, by whoever holds the handle's `mu`.
    virtual void close() = 0;
    // Makes a call running on another thread fail soon; safe at any time, also after close().
    virtual void wake() = 0;
    virtual Explained explain(const Error& e) const = 0;
    virtual Result<std::vector<Entry>> list(const std::string& path) = 0;
    virtual std::optional<Error> mkdir(const std::string& path) = 0;
    // Copies the remote file from its start into the sink; `opened` turns true once the remote
    // file is open, so the caller tells an open failure from a copy failure.
    virtual std::optional<Error> readInto(const std::string& path, Sink& sink, bool& opened) = 0;
    virtual std::optional<Error> remove(const std::string& path) = 0;
    virtual std::optional<Error> removeDir(const std::string& path) = 0;
    virtual std::optional<Error> rename(const std::string& from, const std::string& to) = 0;
    virtual Result<Entry> stat(const std::string& path) = 0;
    virtual std::optional<Error> write(const std::string& path, Source& source) = 0;
    // The file a save of `path` writes: the path itself, or the final target of its link. A
    // link the server cannot resolve is written in place (`inPlace`), once the file it names
    // is known to be a regular file. Stores without links answer the path as it is.
    struct WriteTarget {
        std::string path;
        bool inPlace = false;
        Entry entry;  // the target's stat
    };
    virtual Result<WriteTarget> writeTarget(const std::string& path) {
        auto st = stat(path);
        if (!st) return st.error();
        return WriteTarget{path, false, st.value()};
    }
    // The mode a file replaced by an upload is given back (-1 for none): its stat's unless the
    // store tells it elsewhere.
    virtual int32_t keptMode(const std::string& path, const Entry& st) {
        (void)path;
        return st.mode;
    }
    // Puts a finished upload's sibling in the place of `target`: renamed over it, unless the
    // store would lose a link or the file's mode that way and copies the bytes into the file.
    virtual std::optional<Error> replaceWith(const std::string& sibling, const std::string& target) {
        return rename(sibling, target);
    }
    // Removes a temporary an operation of ours left, also once the handle is aborted (a backend
    // that refuses work after an abort lets this one through).
    virtual std::optional<Error> discard(const std::string& path) { return remove(path); }
    // The path in slash-separated form, which the upload's temporary sibling is built from;
    // a backend that also reads other separators says so here.
    virtual std::string slashPath(const std::string& path) const { return path; }

    // Set when the backend is registered: whether its handle has been aborted.
    std::function<bool()> aborted = [] { return false; };
};

class XferHandle {
public:
    explicit XferHandle(std::unique_ptr<Backend> b) : backend(std::move(b)) {}
    ~XferHandle();

    std::unique_ptr<Backend> backend;
    // Timed: an abort first gives the running operation a moment to stop at its own next step,
    // so an upload can still remove its temporary sibling over the live session.
    std::timed_mutex mu;

    bool isAborted() const {
        std::lock_guard lock(progressMu);
        return aborted;
    }
    void setAborted() {
        std::lock_guard lock(progressMu);
        aborted = true;
    }
    void addBytes(int64_t n) {
        std::lock_guard lock(progressMu);
        bytes += n;
    }
    void setBytes(int64_t n) {
        std::lock_guard lock(progressMu);
        bytes = n;
    }
    int64_t getBytes() const {
        std::lock_guard lock(progressMu);
        return bytes;
    }
    // Runs the backend's close once; the caller holds `mu`.
    void closeBackend();

private:
    mutable std::mutex progressMu;
    int64_t bytes = 0;
    bool aborted = false;
    std::atomic<bool> closed{false};
};

int64_t registerXfer(std::unique_ptr<Backend> backend);
std::shared_ptr<XferHandle> xferFor(int64_t handle);

// Reply helpers shared by the opens.
Record failureRecord(std::string_view error, std::string_view hint, std::optional<ErrorKind> kind = std::nullopt);
Record sessionLostRecord();

// True for the SFTP client's lost-connection status, an end of stream, a closed connection, or
// a text naming one ("connection reset", "broken pipe", "eof", ...).
bool isConnectionLost(const std::optional<Error>& e);

// ".<name>.orvel-<8 hex>.tmp" beside the path, with 4 bytes from getrandom; ".orvel-<8 hex>.tmp"
// when the long form would pass the folder's limit of `nameMax` bytes for one name.
std::string tempSibling(std::string_view path, size_t nameMax = kNameMax);
// The same from given random bytes (tests).
std::string tempSiblingWith(std::string_view path, uint32_t random, size_t nameMax = kNameMax);

// Pins as the FTP and SFTP opens read them: "SSH-ED25519:AB:CD" -> "ssh-ed25519:abcd",
// "AB:CD:EF" -> "abcdef", items joined by ",".
std::string normalizeFingerprint(std::string_view text);

// The operations behind the QXXfer* functions.
ReplyText xferList(int64_t h, const std::string& path);
Record xferDownload(int64_t h, const std::string& remote, const std::string& local);
Record xferUpload(int64_t h, const std::string& local, const std::string& remote);
Record xferMkdir(int64_t h, const std::string& path);
Record xferStat(int64_t h, const std::string& path);
Record xferRename(int64_t h, const std::string& from, const std::string& to);
Record xferRemove(int64_t h, const std::string& path);
Record xferRemoveDir(int64_t h, const std::string& path);
Record xferChmod(int64_t h, const std::string& path, int mode);
// "entry" is the target (its name the whole path to write), "route" "replace" or "inPlace".
Record xferWriteTarget(int64_t h, const std::string& path);
// Writes over the remote file itself (truncate and write), never through a sibling.
Record xferUploadInPlace(int64_t h, const std::string& local, const std::string& remote);
int64_t xferProgressOf(int64_t h);
void xferAbortHandle(int64_t h);
void xferCloseHandle(int64_t h);

// Names a listing may pass on: not empty, ".", "..", and without "/" or NUL.
bool acceptableEntryName(std::string_view name);

}  // namespace qx::xfer
