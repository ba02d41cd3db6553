#include "smb/smb.h"

#include "guard.h"
#include "library_loader.h"
#include "netcause.h"
#include "qx.h"
#include "text.h"
#include "transfer/xfer_text.h"

#include <libsmbclient.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <type_traits>

namespace qx::xfer {

namespace smb_backend {

std::atomic<int> smbIdleOverride{0};
std::atomic<int> windingDown{0};

// libsmbclient keeps its settings process-wide: making, configuring or freeing a context
// rewrites them, while every call on any context reads them. So contexts are made and freed
// alone (exclusive), and calls on different contexts run side by side (shared).
std::shared_mutex& libraryMu() {
    static std::shared_mutex mu;
    return mu;
}
std::shared_lock<std::shared_mutex> libraryInUse() { return std::shared_lock(libraryMu()); }

// libsmbclient and the hundred Samba libraries under it load with the first SMB connection, not
// with the app: its calls are resolved from the loaded library into this table.
struct SmbClientApi {
    decltype(&::smbc_free_context) free_context = nullptr;
    decltype(&::smbc_getFunctionClose) getFunctionClose = nullptr;
    decltype(&::smbc_getFunctionClosedir) getFunctionClosedir = nullptr;
    decltype(&::smbc_getFunctionGetCachedServer) getFunctionGetCachedServer = nullptr;
    decltype(&::smbc_getFunctionMkdir) getFunctionMkdir = nullptr;
    decltype(&::smbc_getFunctionOpen) getFunctionOpen = nullptr;
    decltype(&::smbc_getFunctionOpendir) getFunctionOpendir = nullptr;
    decltype(&::smbc_getFunctionRead) getFunctionRead = nullptr;
    decltype(&::smbc_getFunctionReaddirPlus2) getFunctionReaddirPlus2 = nullptr;
    decltype(&::smbc_getFunctionRemoveUnusedServer) getFunctionRemoveUnusedServer = nullptr;
    decltype(&::smbc_getFunctionRename) getFunctionRename = nullptr;
    decltype(&::smbc_getFunctionRmdir) getFunctionRmdir = nullptr;
    decltype(&::smbc_getFunctionSplice) getFunctionSplice = nullptr;
    decltype(&::smbc_getFunctionStat) getFunctionStat = nullptr;
    decltype(&::smbc_getFunctionUnlink) getFunctionUnlink = nullptr;
    decltype(&::smbc_getFunctionWrite) getFunctionWrite = nullptr;
    decltype(&::smbc_getOptionUserData) getOptionUserData = nullptr;
    decltype(&::smbc_init_context) init_context = nullptr;
    decltype(&::smbc_new_context) new_context = nullptr;
    decltype(&::smbc_setConfiguration) setConfiguration = nullptr;
    decltype(&::smbc_setFunctionAuthDataWithContext) setFunctionAuthDataWithContext = nullptr;
    decltype(&::smbc_setOptionFallbackAfterKerberos) setOptionFallbackAfterKerberos = nullptr;
    decltype(&::smbc_setOptionNoAutoAnonymousLogin) setOptionNoAutoAnonymousLogin = nullptr;
    decltype(&::smbc_setOptionProtocols) setOptionProtocols = nullptr;
    decltype(&::smbc_setOptionUseCCache) setOptionUseCCache = nullptr;
    decltype(&::smbc_setOptionUseKerberos) setOptionUseKerberos = nullptr;
    decltype(&::smbc_setOptionUserData) setOptionUserData = nullptr;
    decltype(&::smbc_setPort) setPort = nullptr;
    decltype(&::smbc_setTimeout) setTimeout = nullptr;
    // In its utility library, which libsmbclient loads; Debian's libsmbclient does not export
    // smbc_thread_posix().
    void* setThreadFunctions = nullptr;
};

void resolveSmbClient(LibraryLoader& library, SmbClientApi& a) {
    library.resolve(a.free_context, "smbc_free_context");
    library.resolve(a.getFunctionClose, "smbc_getFunctionClose");
    library.resolve(a.getFunctionClosedir, "smbc_getFunctionClosedir");
    library.resolve(a.getFunctionGetCachedServer, "smbc_getFunctionGetCachedServer");
    library.resolve(a.getFunctionMkdir, "smbc_getFunctionMkdir");
    library.resolve(a.getFunctionOpen, "smbc_getFunctionOpen");
    library.resolve(a.getFunctionOpendir, "smbc_getFunctionOpendir");
    library.resolve(a.getFunctionRead, "smbc_getFunctionRead");
    library.resolve(a.getFunctionReaddirPlus2, "smbc_getFunctionReaddirPlus2");
    library.resolve(a.getFunctionRemoveUnusedServer, "smbc_getFunctionRemoveUnusedServer");
    library.resolve(a.getFunctionRename, "smbc_getFunctionRename");
    library.resolve(a.getFunctionRmdir, "smbc_getFunctionRmdir");
    library.resolve(a.getFunctionSplice, "smbc_getFunctionSplice");
    library.resolve(a.getFunctionStat, "smbc_getFunctionStat");
    library.resolve(a.getFunctionUnlink, "smbc_getFunctionUnlink");
    library.resolve(a.getFunctionWrite, "smbc_getFunctionWrite");
    library.resolve(a.getOptionUserData, "smbc_getOptionUserData");
    library.resolve(a.init_context, "smbc_init_context");
    library.resolve(a.new_context, "smbc_new_context");
    library.resolve(a.setConfiguration, "smbc_setConfiguration");
    library.resolve(a.setFunctionAuthDataWithContext, "smbc_setFunctionAuthDataWithContext");
    library.resolve(a.setOptionFallbackAfterKerberos, "smbc_setOptionFallbackAfterKerberos");
    library.resolve(a.setOptionNoAutoAnonymousLogin, "smbc_setOptionNoAutoAnonymousLogin");
    library.resolve(a.setOptionProtocols, "smbc_setOptionProtocols");
    library.resolve(a.setOptionUseCCache, "smbc_setOptionUseCCache");
    library.resolve(a.setOptionUseKerberos, "smbc_setOptionUseKerberos");
    library.resolve(a.setOptionUserData, "smbc_setOptionUserData");
    library.resolve(a.setPort, "smbc_setPort");
    library.resolve(a.setTimeout, "smbc_setTimeout");
}

// In libsmbclient's utility library.
std::optional<Error> startSmbClient(LibraryLoader& library, SmbClientApi& a) {
    a.setThreadFunctions = library.optional("smb_thread_set_functions");
    return {};
}

// The loaded library, or why it could not be loaded.
const Result<const SmbClientApi*>& smbClient() {
    return loadLibraryOnce<SmbClientApi>(
        [] {
            return LibraryFile{"libsmbclient.so.0",
                               "smb: the client library could not be loaded: ", "smb: the client library"};
        },
        resolveSmbClient, startSmbClient);
}

// A call of the loaded library; only reached once a context exists, so after a load that worked.
const SmbClientApi& smbc() { return *smbClient().value(); }

// The buffers libsmbclient hands the sign-in callback hold this much, terminator included.
constexpr size_t kAuthField = 256;
constexpr size_t kChunk = 1 << 20;

constexpr std::string_view kClientConfig = "# Written by Orvel for its SMB connections; rewritten when it differs.\n"
                                           "[global]\n"
                                           "  client min protocol = SMB2_02\n"
                                           "  client max protocol = SMB3\n"
                                           "  client signing = required\n"
                                           "  client ipc signing = required\n"
                                           "  client use kerberos = off\n";

Error systemError(std::string_view where, int err) {
    return Error(std::string(where) + ": " + errnoText(err), err, Cause::None, "client settings");
}

// Creates a private folder and its parents (0700 for those we make).
std::optional<Error> makePrivateDirs(const std::string& dir) {
    std::string sofar;
    size_t i = 0;
    while (i <= dir.size()) {
        size_t j = dir.find('/', i);
        if (j == std::string::npos) j = dir.size();
        sofar = dir.substr(0, j);
        i = j + 1;
        if (sofar.empty()) continue;
        if (::mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) return systemError(sofar, errno);
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return systemError(dir, errno);
    if (!S_ISDIR(st.st_mode)) return systemError(dir, ENOTDIR);
    return std::nullopt;
}

// The client settings file in the caches folder, written when missing or different. The new
// text goes to a fresh sibling (O_EXCL, O_NOFOLLOW) renamed over the old name, so a planted
// link is replaced, never written through.
Result<std::string> clientConfigPath() {
    std::string base;
    if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x == '/') {
        base = x;
    } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
        base = std::string(home) + "/.cache";
    } else {
        return Error("no caches folder: neither XDG_CACHE_HOME nor HOME is set", 0, Cause::None, "client settings");
    }
    const std::string dir = base + "/Orvel";
    if (auto e = makePrivateDirs(dir)) return *e;
    const std::string path = dir + "/smb-client.conf";
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            struct stat st {};
            std::string have;
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                st.st_size == static_cast<off_t>(kClientConfig.size())) {
                have.resize(kClientConfig.size());
                const ssize_t n = ::read(fd, have.data(), have.size());
                if (n != static_cast<ssize_t>(have.size())) have.clear();
            }
            ::close(fd);
            if (have == kClientConfig) return path;
        }
    }
    const std::string tmp = tempSibling(path);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return systemError(tmp, errno);
    const ssize_t n = ::write(fd, kClientConfig.data(), kClientConfig.size());
    const int writeErr = errno;
    if (::close(fd) != 0 || n != static_cast<ssize_t>(kClientConfig.size())) {
        ::unlink(tmp.c_str());
        return systemError(tmp, n < 0 ? writeErr : EIO);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return systemError(path, err);
    }
    return path;
}

// What the sign-in callback hands libsmbclient; lives as long as its context.
struct Login {
    std::string user;
    std::string password;
    std::string domain;
};

void putField(char* buf, int len, const std::string& value) {
    if (!buf || len <= 0) return;
    // Lengths were checked before connecting; a shorter buffer gets nothing rather than a cut value.
    if (value.size() >= static_cast<size_t>(len)) {
        buf[0] = 0;
        return;
    }
    std::memcpy(buf, value.data(), value.size());
    buf[value.size()] = 0;
}

void onAuth(SMBCCTX* ctx, const char*, const char*, char* wg, int wgLen, char* un, int unLen, char* pw, int pwLen) {
    const auto* login = static_cast<const Login*>(smbc().getOptionUserData(ctx));
    if (!login) return;
    putField(wg, wgLen, login->domain);
    putField(un, unLen, login->user);
    putField(pw, pwLen, login->password);
}

// One libsmbclient context with the login it signs in with.
struct Context {
    SMBCCTX* ctx = nullptr;
    std::unique_ptr<Login> login;

    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context() { release(); }

    // Ends every connection of the context (tree, session and socket with it) and frees it.
    void release() {
        if (!ctx) return;
        std::unique_lock lock(libraryMu());
        if (smbc().free_context(ctx, 0) != 0) smbc().free_context(ctx, 1);
        ctx = nullptr;
    }
};

// The thread functions libsmbclient's utility layer takes (the layout of its
// smb_thread_functions). Without them its per-call scratch frames are one for the whole process
// and two contexts used at once corrupt each other. smbc_thread_posix() installs these, but
// Debian's libsmbclient does not export it, so the same pthread-based set is installed here.
struct SmbThreadFunctions {
    int (*createMutex)(const char* name, void** lock, const char* where);
    void (*destroyMutex)(void* lock, const char* where);
    int (*lockMutex)(void* lock, int type, const char* where);  // 1 lock, 2 unlock
    int (*createTls)(const char* name, void** key, const char* where);
    void (*destroyTls)(void** key, const char* where);
    int (*setTls)(void* key, const void* value, const char* where);
    void* (*getTls)(void* key, const char* where);
};

int threadCreateMutex(const char*, void** lock, const char*) {
    auto* m = new (std::nothrow) pthread_mutex_t;
    if (!m) return ENOMEM;
    if (const int rc = pthread_mutex_init(m, nullptr); rc != 0) {
        delete m;
        return rc;
    }
    *lock = m;
    return 0;
}
void threadDestroyMutex(void* lock, const char*) {
    auto* m = static_cast<pthread_mutex_t*>(lock);
    pthread_mutex_destroy(m);
    delete m;
}
int threadLockMutex(void* lock, int type, const char*) {
    auto* m = static_cast<pthread_mutex_t*>(lock);
    if (type == 1) return pthread_mutex_lock(m);
    if (type == 2) return pthread_mutex_unlock(m);
    return EINVAL;
}
int threadCreateTls(const char*, void** key, const char*) {
    if (*key) return 0;
    auto* k = new (std::nothrow) pthread_key_t;
    if (!k) return ENOMEM;
    if (const int rc = pthread_key_create(k, nullptr); rc != 0) {
        delete k;
        return rc;
    }
    *key = k;
    return 0;
}
void threadDestroyTls(void** key, const char*) {
    if (!*key) return;
    auto* k = static_cast<pthread_key_t*>(*key);
    pthread_key_delete(*k);
    delete k;
    *key = nullptr;
}
// The library asks for a value before it has made the key: nothing is stored yet then.
int threadSetTls(void* key, const void* value, const char*) {
    if (!key) return EINVAL;
    return pthread_setspecific(*static_cast<pthread_key_t*>(key), value);
}
void* threadGetTls(void* key, const char*) {
    return key ? pthread_getspecific(*static_cast<pthread_key_t*>(key)) : nullptr;
}

// Once per process, before the first context.
std::optional<Error> installThreadFunctions() {
    static const SmbThreadFunctions functions{&threadCreateMutex, &threadDestroyMutex, &threadLockMutex,
                                              &threadCreateTls,   &threadDestroyTls,   &threadSetTls,
                                              &threadGetTls};
    static const std::optional<Error> outcome = []() -> std::optional<Error> {
        using SetFunctions = int (*)(const SmbThreadFunctions*);
        // Loaded with libsmbclient (its utility library), so looked up rather than linked.
        auto set = reinterpret_cast<SetFunctions>(smbc().setThreadFunctions);
        if (!set) return Error("smb: the client library offers no thread support (smb_thread_set_functions)");
        if (set(&functions) != 0) return Error("smb: the client library refused its thread functions");
        return std::nullopt;
    }();
    return outcome;
}

Result<std::unique_ptr<Context>> newContext(const SmbOpenRequest& r, int idleSeconds) {
    auto config = clientConfigPath();
    if (!config) return config.error();
    if (const auto& library = smbClient(); !library) return library.error();
    if (auto e = installThreadFunctions()) return *e;
    auto c = std::make_unique<Context>();
    c->login = std::make_unique<Login>(Login{r.user, r.password, r.domain});
    std::unique_lock lock(libraryMu());
    SMBCCTX* ctx = smbc().new_context();
    if (!ctx) return Error("smb: the client could not be created", errno);
    // After smbc_new_context, which loads the user's or the system's smb.conf: ours replaces it.
    if (smbc().setConfiguration(ctx, config.value().c_str()) != 0) {
        smbc().free_context(ctx, 1);
        return Error("smb: the client settings could not be loaded from " + config.value());
    }
    smbc().setOptionProtocols(ctx, "SMB2_02", "SMB3");
    // Without it a refused login quietly becomes a guest session.
    smbc().setOptionNoAutoAnonymousLogin(ctx, 1);
    smbc().setOptionUseKerberos(ctx, 0);
    smbc().setOptionFallbackAfterKerberos(ctx, 0);
    smbc().setOptionUseCCache(ctx, 0);
    smbc().setPort(ctx, static_cast<uint16_t>(smbPort(r.port)));
    // Read only when a connection is made, so it is the idle limit of the whole session.
    smbc().setTimeout(ctx, idleSeconds * 1000);
    smbc().setOptionUserData(ctx, c->login.get());
    smbc().setFunctionAuthDataWithContext(ctx, &onAuth);
    if (!smbc().init_context(ctx)) {
        const int err = errno;
        smbc().free_context(ctx, 1);
        return Error("smb: the client could not start: " + errnoText(err), err);
    }
    c->ctx = ctx;
    return c;
}

// A failure of libsmbclient, with the stage (or operation) it happened in.
Error smbError(std::string_view stage, std::string_view what, int err) {
    if (err == 0) err = EIO;
    Cause cause = Cause::None;
    if (err == ETIMEDOUT) cause = Cause::Timeout;
    // Past the open a dropped connection is a lost session.
    if (stage != kSmbStageSignIn && stage != kSmbStageMount &&
        (err == ECONNRESET || err == ECONNABORTED || err == EPIPE || err == ENOTCONN))
        cause = Cause::ClosedConnection;
    std::string text = "smb " + std::string(stage);
    if (!what.empty()) text += " " + std::string(what);
    return Error(text + ": " + errnoText(err), err, cause, std::string(stage));
}

Error deadlineError() {
    return Error("smb: the server did not respond before the deadline (timeout)", ETIMEDOUT, Cause::Timeout,
                 std::string(kSmbStageSignIn));
}

std::string slashJoined(std::string_view path) {
    std::string out;
    for (const auto& s : smbSegments(path)) out += "/" + s;
    return out.empty() ? "/" : out;
}

class SmbBackend : public Backend {
public:
    SmbBackend(std::unique_ptr<Context> c, std::string base, int port)
        : c_(std::move(c)), base_(std::move(base)), port_(port) {}
    ~SmbBackend() override { close(); }

    std::optional<Error> chmod(const std::string&, int32_t) override { return unsupportedError(); }

    void close() override {
        if (c_) c_->release();
    }

    // A running call ends within the idle limit; the copy loops also stop at the abort flag.
    void wake() override {}

    Explained explain(const Error& e) const override { return explainSMB(e, port_); }

    std::string slashPath(const std::string& path) const override { return slashJoined(path); }

    Result<std::vector<Entry>> list(const std::string& path) override {
        if (auto e = parentStep("list", path)) return *e;
        const auto inUse = libraryInUse();
        SMBCCTX* ctx = live();
        if (!ctx) return closedError();
        const std::string u = url(path);
        SMBCFILE* dir = smbc().getFunctionOpendir(ctx)(ctx, u.c_str());
        if (!dir) return smbError("list", shown(path), errno);
        std::vector<Entry> entries;
        size_t bytes = 0;
        std::optional<Error> failure;
        struct stat st {};
        errno = 0;
        while (const libsmb_file_info* info = smbc().getFunctionReaddirPlus2(ctx)(ctx, dir, &st)) {
            const std::string_view name = info->name ? std::string_view(info->name) : std::string_view();
            bytes += name.size() + sizeof(Entry);
            if (bytes > kMaxListingBytes) {
                failure = listingTooLargeError("smb list " + shown(path));
                break;
            }
            // Names that could step out of the folder or split into two names are not passed on.
            if (!acceptableEntryName(name) || name.find('\\') != std::string_view::npos) continue;
            Entry e;
            e.name = std::string(name);
            e.isDir = S_ISDIR(st.st_mode);
            e.size = e.isDir ? -1 : static_cast<int64_t>(st.st_size);
            e.modified = st.st_mtime > 0 ? static_cast<int64_t>(st.st_mtime) : 0;
            e.mode = -1;
            entries.push_back(std::move(e));
            errno = 0;
        }
        smbc().getFunctionClosedir(ctx)(ctx, dir);
        if (failure) return *failure;
        return entries;
    }

    std::optional<Error> mkdir(const std::string& path) override {
        if (auto e = parentStep("mkdir", path)) return e;
        const auto inUse = libraryInUse();
        SMBCCTX* ctx = live();
        if (!ctx) return closedError();
        const std::string u = url(path);
        if (smbc().getFunctionMkdir(ctx)(ctx, u.c_str(), 0755) == 0) return std::nullopt;
        const int err = errno;
        // An existing folder is what was asked for; an existing file of that name is not.
        if (err == EEXIST) {
            auto st = statLocked(path);
            if (st && st.value().isDir) return std::nullopt;
        }
        return smbError("mkdir", shown(path), err);
    }

    std::optional<Error> readInto(const std::string& path, Sink& sink, bool& opened) override {
        if (auto e = parentStep("open", path)) return e;
        const auto inUse = libraryInUse();
        SMBCCTX* ctx = live();
        if (!ctx) return closedError();
        const std::string u = url(path);
        SMBCFILE* f = smbc().getFunctionOpen(ctx)(ctx, u.c_str(), O_RDONLY, 0);
        if (!f) return smbError("open", shown(path), errno);
        opened = true;
        std::optional<Error> failure;
        std::vector<char> buf(kChunk);
        for (;;) {
            if (aborted()) {
                failure = cancelledError();
                break;
            }
            const ssize_t n = smbc().getFunctionRead(ctx)(ctx, f, buf.data(), buf.size());
            if (n < 0) {
                failure = smbError("read", shown(path), errno);
                break;
            }
            if (n == 0) break;
            if (auto e = sink.write(buf.data(), static_cast<size_t>(n))) {
                failure = e;
                break;
            }
        }
        // A connection that has just timed out would make the close wait as long again; the
        // file is let go with the context instead.
        if (!failure || failure->sysErrno() != ETIMEDOUT) smbc().getFunctionClose(ctx)(ctx, f);
        return failure;
    }

    std::optional<Error> remove(const std::string& path) override {
        if (auto e = parentStep("remove", path)) return e;
        const auto inUse = libraryInUse();
        return removeAny(path);
    }
    std::optional<Error> removeDir(const std::string& path) override {
        if (auto e = parentStep("remove", path)) return e;
        const auto inUse = libraryInUse();
        return removeAny(path);
    }

    std::optional<Error> rename(const std::string& from, const std::string& to) override {
        if (auto e = parentStep("rename", from)) return e;
        if (auto e = parentStep("rename", to)) return e;
        const auto inUse = libraryInUse();
        return renameReplacing(from, to);
    }

    // The server follows its links and keeps a file's mode when the file is written, but a
    // rename over the name would put a new file in a link's place with the share's default
    // mode: the finished sibling is copied into the file on the server, then removed. Should
    // the copy fail, the sibling is renamed over the name so the whole text is there.
    std::optional<Error> replaceWith(const std::string& sibling, const std::string& target) override {
        if (auto e = parentStep("rename", sibling)) return e;
        if (auto e = parentStep("rename", target)) return e;
        const auto inUse = libraryInUse();
        SMBCCTX* ctx = live();
        if (!ctx) return closedError();
        auto st = statLocked(target);
        if (!st && !isNotFound(st.error())) return st.error();
        if (!st || st.value().isDir) return renameReplacing(sibling, target);
        if (auto failed = copyOnServer(sibling, target)) {
            renameReplacing(sibling, target);
            return failed;
        }
        removeAny(sibling);
        return std::nullopt;
    }

    Result<Entry> stat(const std::string& path) override {
        if (auto e = parentStep("stat", path)) return *e;
        const auto inUse = libraryInUse();
        return statLocked(path);
    }

    std::optional<Error> write(const std::string& path, Source& source) override {
        if (auto e = parentStep("create", path)) return e;
        const auto inUse = libraryInUse();
        return writeLocked(path, source);
    }

private:
    std::optional<Error> renameReplacing(const std::string& from, const std::string& to) {
        if (!live()) return closedError();
        // libsmbclient itself removes an existing target and tries again when the rename meets
        // it, so the target is moved aside first and restored if the rename still fails.
        auto source = statLocked(from);
        auto target = statLocked(to);
        if (!source) return source.error();
        if (!target) {
            if (!isNotFound(target.error())) return target.error();
            return renameRaw(from, to);
        }
        if (target.value().isDir) return smbError("rename", shown(to), EEXIST);
        // The same file under another spelling (a case-only rename): nothing to move aside.
        if (source.value().size == target.value().size && sameFile(from, to)) return renameRaw(from, to);
        const std::string aside = tempSibling(slashJoined(to));
        if (auto e = renameRaw(to, aside)) return e;
        if (auto e = renameRaw(from, to)) {
            renameRaw(aside, to);
            return e;
        }
        removeAny(aside);
        return std::nullopt;
    }

    // The bytes of `from` copied over those of the existing file `to` by the server itself.
    std::optional<Error> copyOnServer(const std::string& from, const std::string& to) {
        SMBCCTX* ctx = live();
        const std::string a = url(from), b = url(to);
        SMBCFILE* src = smbc().getFunctionOpen(ctx)(ctx, a.c_str(), O_RDONLY, 0);
        if (!src) return smbError("open", shown(from), errno);
        auto size = statLocked(from);
        SMBCFILE* dst = size ? smbc().getFunctionOpen(ctx)(ctx, b.c_str(), O_WRONLY | O_TRUNC, 0) : nullptr;
        std::optional<Error> failure;
        if (!size) {
            failure = size.error();
        } else if (!dst) {
            failure = smbError("open", shown(to), errno);
        } else if (size.value().size > 0) {
            const off_t want = static_cast<off_t>(size.value().size);
            // The callback answers whether to go on.
            const off_t done = smbc().getFunctionSplice(ctx)(
                ctx, src, dst, want,
                [](off_t, void* self) { return static_cast<SmbBackend*>(self)->aborted() ? 0 : 1; }, this);
            if (done != want)
                failure = done < 0 ? smbError("write", shown(to), errno) : smbError("write", shown(to), EIO);
        }
        if (dst && smbc().getFunctionClose(ctx)(ctx, dst) != 0 && !failure)
            failure = smbError("close", shown(to), errno);
        smbc().getFunctionClose(ctx)(ctx, src);
        return failure;
    }

    Result<Entry> statLocked(const std::string& path) {
        SMBCCTX* ctx = live();
        if (!ctx) return closedError();
        const std::string u = url(path);
        struct stat st {};
        if (smbc().getFunctionStat(ctx)(ctx, u.c_str(), &st) != 0) {
            const int err = errno;
            if (err == ENOENT) return notFoundError("smb stat " + shown(path));
            return smbError("stat", shown(path), err);
        }
        Entry e;
        const auto segments = smbSegments(path);
        e.name = segments.empty() ? std::string() : segments.back();
        e.isDir = S_ISDIR(st.st_mode);
        e.size = e.isDir ? -1 : static_cast<int64_t>(st.st_size);
        e.modified = st.st_mtime > 0 ? static_cast<int64_t>(st.st_mtime) : 0;
        e.mode = -1;
        return e;
    }

    std::optional<Error> writeLocked(const std::string& path, Source& source) {
        SMBCCTX* ctx = live();
        if (!ctx) return closedError();
        const std::string u = url(path);
        SMBCFILE* f = smbc().getFunctionOpen(ctx)(ctx, u.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
        if (!f) return smbError("create", shown(path), errno);
        std::optional<Error> failure;
        std::vector<char> buf(kChunk);
        for (;;) {
            auto got = source.read(buf.data(), buf.size());
            if (!got) {
                failure = got.error();
                break;
            }
            if (got.value() == 0) break;
            size_t done = 0;
            while (done < got.value()) {
                const ssize_t n = smbc().getFunctionWrite(ctx)(ctx, f, buf.data() + done, got.value() - done);
                if (n <= 0) {
                    failure = smbError("write", shown(path), n < 0 ? errno : EIO);
                    break;
                }
                done += static_cast<size_t>(n);
            }
            if (failure) break;
        }
        const bool closedOk = smbc().getFunctionClose(ctx)(ctx, f) == 0;
        const int closeErr = errno;
        if (failure) return failure;
        if (!closedOk) return smbError("close", shown(path), closeErr);
        return std::nullopt;
    }

    // A ".." segment is refused here rather than left for the server to judge.
    static std::optional<Error> parentStep(std::string_view op, const std::string& path) {
        if (!smbPathStepsUp(path)) return std::nullopt;
        return Error("smb " + std::string(op) + " " + shown(path) + ": a path may not step up with \"..\"", EINVAL,
                     Cause::None, std::string(op));
    }

    SMBCCTX* live() const { return c_ ? c_->ctx : nullptr; }
    static Error closedError() {
        return Error("smb: use of closed network connection", ENOTCONN, Cause::ClosedConnection);
    }
    static std::string shown(const std::string& path) { return quotedText(smbPath(path)); }

    std::string url(const std::string& path) const {
        std::string u = base_;
        for (const auto& s : smbSegments(path)) u += "/" + percentEncode(s);
        return u;
    }

    std::optional<Error> renameRaw(const std::string& from, const std::string& to) {
        SMBCCTX* ctx = live();
        const std::string a = url(from);
        const std::string b = url(to);
        if (smbc().getFunctionRename(ctx)(ctx, a.c_str(), ctx, b.c_str()) == 0) return std::nullopt;
        return smbError("rename", shown(from), errno);
    }

    // The share's one remove: a folder (empty) or a file, whichever the path names.
    std::optional<Error> removeAny(const std::string& path) {
        SMBCCTX* ctx = live();
        if (!ctx) return closedError();
        auto st = statLocked(path);
        if (!st) return st.error();
        const std::string u = url(path);
        const int rc = st.value().isDir ? smbc().getFunctionRmdir(ctx)(ctx, u.c_str())
                                        : smbc().getFunctionUnlink(ctx)(ctx, u.c_str());
        if (rc != 0) return smbError("remove", shown(path), errno);
        return std::nullopt;
    }

    bool sameFile(const std::string& a, const std::string& b) {
        SMBCCTX* ctx = live();
        struct stat sa {
        }, sb{};
        const std::string ua = url(a), ub = url(b);
        if (smbc().getFunctionStat(ctx)(ctx, ua.c_str(), &sa) != 0 ||
            smbc().getFunctionStat(ctx)(ctx, ub.c_str(), &sb) != 0)
            return false;
        return sa.st_ino != 0 && sa.st_ino == sb.st_ino;
    }

    std::unique_ptr<Context> c_;
    std::string base_;  // smb://host:port/share
    int port_ = 445;
};

// The network part of the open, run on its own thread so the caller can give up at the
// deadline. Whoever comes last frees what is left: the caller takes the context when the job
// finished in time; otherwise the job frees it itself.
struct OpenJob {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    bool unprepared = false;  // the context could not be made
    std::unique_ptr<Context> context;
    std::optional<Error> failure;
};

SMBCSRV* cachedServer(SMBCCTX* ctx, const std::string& host, const std::string& share, const Login& login) {
    auto find = smbc().getFunctionGetCachedServer(ctx);
    if (SMBCSRV* s = find(ctx, host.c_str(), share.c_str(), login.domain.c_str(), login.user.c_str())) return s;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        const std::string bare = host.substr(1, host.size() - 2);
        return find(ctx, bare.c_str(), share.c_str(), login.domain.c_str(), login.user.c_str());
    }
    return nullptr;
}

// Signing in is not safe from two threads at once: the first one sets up the library's
// authentication modules, and every one guesses the local user through getpwuid's shared
// buffer. Sign-ins therefore wait for each other; listing and transfers still run side by side.
std::mutex& signInMu() {
    static std::mutex mu;
    return mu;
}

// Negotiate and sign in (on IPC$), then mount the share.
std::optional<Error> signInAndMount(Context& c, const std::string& host, const std::string& serverBase,
                                    const std::string& shareUrl) {
    const auto inUse = libraryInUse();
    std::unique_lock gate(signInMu());
    SMBCCTX* ctx = c.ctx;
    const std::string ipc = serverBase + "/IPC$";
    errno = 0;
    if (SMBCFILE* d = smbc().getFunctionOpendir(ctx)(ctx, ipc.c_str())) {
        smbc().getFunctionClosedir(ctx)(ctx, d);
    } else {
        const int err = errno;
        // IPC$ cannot be listed, so the listing fails even after a good sign-in; the session
        // libsmbclient kept for it tells the two apart. It is dropped again: the share gets its own.
        SMBCSRV* srv = cachedServer(ctx, host, "IPC$", *c.login);
        if (!srv) {
            return smbError(kSmbStageSignIn, "", err);
        }
        smbc().getFunctionRemoveUnusedServer(ctx)(ctx, srv);
    }
    errno = 0;
    SMBCFILE* d = smbc().getFunctionOpendir(ctx)(ctx, shareUrl.c_str());
    if (!d) return smbError(kSmbStageMount, "", errno);
    smbc().getFunctionClosedir(ctx)(ctx, d);
    return std::nullopt;
}

Record explainedFailure(const Error& e, int port) {
    const Explained x = explainSMB(e, port);
    return failureRecord(x.sentence, x.hint);
}

}  // namespace smb_backend
using namespace smb_backend;

std::vector<std::string> smbSegments(std::string_view path) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find_first_of("/\\", i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) out.emplace_back(path.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

bool smbPathStepsUp(std::string_view path) {
    for (const auto& s : smbSegments(path))
        if (s == "..") return true;
    return false;
}

std::string smbPath(std::string_view path) {
    std::string out;
    for (const auto& s : smbSegments(path)) {
        if (!out.empty()) out += '\\';
        out += s;
    }
    return out;
}

int smbPort(int port) { return port == 0 ? 445 : port; }

std::optional<std::string> smbUrl(std::string_view host, int port, std::string_view share, std::string_view path) {
    const auto h = urlHost(host);
    if (!h || h->empty()) return std::nullopt;
    std::string u = "smb://" + *h + ":" + std::to_string(smbPort(port)) + "/" + percentEncode(share);
    for (const auto& s : smbSegments(path)) u += "/" + percentEncode(s);
    return u;
}

Explained explainSMB(const Error& failure, int port) {
    const std::string t = text::lower(failure.message());
    const int err = failure.sysErrno();
    const std::string& stage = failure.op();
    const bool signIn = stage == kSmbStageSignIn;
    const bool mount = stage == kSmbStageMount;
    auto has = [&](std::initializer_list<std::string_view> words) { return text::containsAny(t, words); };
    if (mount && (err == ENOENT || has({"bad_network_name"})))
        return {"No such share", "The server does not have a share by that name."};
    if (err == ENOENT || failure.kind() == ErrorKind::NotFound || has({"object_name_not_found", "no such file"}))
        return {"No such file or folder", ""};
    if (err == EEXIST || has({"object_name_collision"})) return {"That name already exists", ""};
    const Explained refused{
        "Sign-in was refused",
        "Check the username and password. If the account belongs to a domain, enter the domain too."};
    if (has({"logon_failure", "authentication"})) return refused;
    if (has({"account_locked", "account_disabled"}))
        return {"That account cannot sign in", "The server reports the account as locked or disabled."};
    if (has({"password_expired", "password_must_change"}))
        return {"That password has expired", "Change it on the server, then reconnect."};
    // libsmbclient gives only an errno: a locked or expired account reads as a refused login.
    if (signIn && (err == EACCES || err == EPERM)) return refused;
    if (err == EACCES || err == EPERM || has({"access_denied", "permission denied"}))
        return {
            "Access denied",
            "The account signed in but is not allowed to do that here. A guest or read-only share cannot be written to."};
    if (has({"bad_network_name"})) return {"No such share", "The server does not have a share by that name."};
    if (err == ENOTEMPTY || has({"directory_not_empty"})) return {"The folder is not empty", ""};
    if (err == EBUSY || err == ETXTBSY || has({"sharing_violation"}))
        return {"The file is in use", "Another program on the server has it open."};
    if (err == ENOSPC || has({"disk_full"})) return {"The server is out of space", ""};
    if (err == ETIMEDOUT || failure.isTimeout() || has({"timeout"}))
        return {"The server did not respond in time",
                "Check the address and that port " + std::to_string(port) + " is reachable."};
    if (err == ECONNREFUSED || has({"connection refused"}))
        return {"The server refused the connection",
                "Check that file sharing is on and that port " + std::to_string(port) + " is open."};
    if (failure.cause() == Cause::NameNotFound || has({"no such host"}))
        return {"That server could not be found", "Check the address."};
    // An SMB1-only server hangs up on the SMB2 negotiation (libsmbclient: ECONNABORTED).
    if ((signIn && (err == EPROTONOSUPPORT || err == ENOTSUP || err == ECONNABORTED)) ||
        has({"protocol not supported", "smb1"}))
        return {"That server needs SMB1",
                "Orvel speaks SMB2 and SMB3. SMB1 is disabled by default on current systems because it is insecure."};
    return {failure.message(), ""};
}

void setSmbIdleLimitForTests(int seconds) { smbIdleOverride.store(seconds); }
int smbOpensWindingDown() { return windingDown.load(); }

Record smbOpen(const SmbOpenRequest& r) {
    if (r.host.empty()) return failureRecord("No server", "Enter the SMB server address.");
    if (r.share.empty())
        return failureRecord("No share", "Enter the share to open, for example \"Public\" from \\\\server\\Public.");
    const int port = smbPort(r.port);
    const auto host = urlHost(r.host);
    if (!host || host->empty() || port < 1 || port > 65535)
        return failureRecord("That server could not be found", "Check the address.");
    if (r.user.size() >= kAuthField || r.password.size() >= kAuthField || r.domain.size() >= kAuthField)
        return failureRecord("The username, password or domain is too long", "Each must be shorter than 256 bytes.");

    // A short TCP dial first: it tells a missing host, a closed port and silence apart.
    const std::string probeHost = (host->front() == '[') ? host->substr(1, host->size() - 2) : *host;
    const std::string address = *host + ":" + std::to_string(port);
    switch (probeTcp(probeHost, port, r.timeout)) {
    case NetCause::Refused:
        return explainedFailure(Error::dial(address, ECONNREFUSED), port);
    case NetCause::NoSuchHost:
        return explainedFailure(Error::noSuchHost(probeHost), port);
    case NetCause::Timeout:
        return explainedFailure(Error::dialTimeout(address), port);
    case NetCause::None:
        break;
    }
    const auto deadline = std::chrono::steady_clock::now() + r.timeout;

    const int override = smbIdleOverride.load();
    const int idle = override > 0 ? override
                                  : static_cast<int>(std::max<int64_t>(
                                        60, std::chrono::duration_cast<std::chrono::seconds>(r.timeout).count()));
    const std::string serverBase = "smb://" + *host + ":" + std::to_string(port);
    const std::string shareUrl = serverBase + "/" + percentEncode(r.share);
    auto job = std::make_shared<OpenJob>();
    // The context is made on the job's thread too: making one waits for calls running on other
    // sessions, and that wait counts against the deadline like the rest.
    std::thread([job, r, idle, host = *host, serverBase, shareUrl] {
        auto made = newContext(r, idle);
        std::optional<Error> failure;
        std::unique_ptr<Context> context;
        if (made) {
            context = std::move(made.value());
            failure = signInAndMount(*context, host, serverBase, shareUrl);
        } else {
            failure = made.error();
            job->unprepared = true;
        }
        std::unique_lock lock(job->mu);
        job->failure = std::move(failure);
        job->done = true;
        if (job->abandoned) {
            lock.unlock();
            context.reset();
            windingDown.fetch_sub(1);
            return;
        }
        job->context = std::move(context);
        lock.unlock();
        job->cv.notify_all();
    }).detach();

    std::unique_lock lock(job->mu);
    if (!job->cv.wait_until(lock, deadline, [&] { return job->done; })) {
        job->abandoned = true;
        windingDown.fetch_add(1);
        return explainedFailure(deadlineError(), port);
    }
    std::unique_ptr<Context> context = std::move(job->context);
    const std::optional<Error> failure = job->failure;
    lock.unlock();
    if (job->unprepared) return failureRecord("Couldn't prepare the SMB client", failure->message());
    if (failure) {
        context.reset();  // ends the session and the connection before answering
        const Explained x = explainSMB(*failure, port);
        if (failure->op() == kSmbStageMount)
            return failureRecord(x.sentence, "Signed in, but the share " + quotedText(r.share) +
                                                 " could not be opened. Check the share name and that this account "
                                                 "has access to it.");
        return failureRecord(x.sentence, x.hint);
    }
    const int64_t handle = registerXfer(std::make_unique<SmbBackend>(std::move(context), shareUrl, port));
    return Record().add("ok", true).add("handle", handle);
}

}  // namespace qx::xfer

extern "C" QX_API char* QXXferSMBOpen(const char* host, const char* user, const char* password, const char* domain,
                                      const char* share, int port, int timeoutSeconds) {
    return qx::guardChar([&] {
        qx::xfer::SmbOpenRequest r;
        r.host = qx::argText(host);
        r.user = qx::argText(user);
        r.password = qx::argText(password);
        r.domain = qx::argText(domain);
        r.share = qx::argText(share);
        r.port = port;
        r.timeout = std::chrono::seconds(timeoutSeconds > 0 ? timeoutSeconds : 15);
        return qx::xfer::smbOpen(r);
    });
}
