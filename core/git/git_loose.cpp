// A bounded reader of loose object files.
#include "git/git_loose.h"

#include "git/git.h"
#include "git/git_library.h"

#include <git2/sys/odb_backend.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace qx::git {
namespace {

// Above libgit2's loose (1) and packed (2) backends, so a loose file is read here first.
constexpr int kPriority = 3;
// git's own limit on a loose object's header.
constexpr size_t kHeaderLimit = 32;
// The most of a loose file (and of an object) read into memory.
constexpr size_t kFileLimit = size_t(1) << 31;
// Enough of a loose file for its header.
constexpr size_t kHeaderRead = 4096;

struct LooseBackend {
    git_odb_backend parent;  // first, so libgit2's pointer is ours
    std::string objectsDir;
    bool alternate = false;
};

std::string hexOf(const git_oid* id) {
    char hex[GIT_OID_HEXSZ + 1] = {};
    lg().oid_tostr(hex, sizeof hex, id);
    return hex;
}

int fail(const git_oid* id, std::string_view why) {
    const std::string text = "loose object " + hexOf(id) + " is damaged: " + std::string(why);
    lg().error_set_str(GIT_ERROR_ODB, text.c_str());
    return GIT_ERROR;
}

// An object's header and, when asked for, its content: in a buffer libgit2 takes over (one
// byte longer, for the NUL it expects), freed here unless it was taken, or in a string.
struct Parsed {
    explicit Parsed(git_odb_backend* owner, std::string* text = nullptr) : backend(owner), into(text) {}
    ~Parsed() {
        if (data && !into) lg().odb_backend_data_free(backend, data);
    }
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;

    // The content's buffer, `size` bytes and one more. A string is only reserved here and grows
    // a step ahead of the inflating, so a header that claims far more than the file holds never
    // gets its pages written.
    char* allocate() {
        if (!into) return data = static_cast<char*>(lg().odb_backend_data_alloc(backend, size + 1));
        into->reserve(size + 1);
        into->clear();
        return data = into->data();
    }

    // The room after what is inflated so far.
    size_t roomAhead() {
        if (!into) return size + 1 - filled;
        if (filled == into->size() && into->size() < size + 1) {
            constexpr size_t kStep = size_t(16) << 20;
            into->resize(std::min(size + 1, into->size() + kStep));
            data = into->data();
        }
        return into->size() - filled;
    }

    git_odb_backend* backend;
    std::string* into;
    git_object_t type = GIT_OBJECT_INVALID;
    size_t size = 0;
    char* data = nullptr;
    size_t filled = 0;  // bytes of content inflated into data so far
};

// Inflates `file` in a loop that ends on the stream's end, on input running out (truncated)
// or on any error. With `whole` false only the header is read; with it true the content is
// inflated straight into its buffer, never through a copy.
int inflateLoose(const git_oid* id, const std::string& file, bool whole, Parsed& out) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return fail(id, "inflate could not start");
    std::unique_ptr<z_stream, void (*)(z_stream*)> guard(&zs, [](z_stream* s) { inflateEnd(s); });
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data()));
    zs.avail_in = static_cast<uInt>(file.size());

    char header[kHeaderLimit];
    size_t headerSize = 0;
    bool headerDone = false;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        // The content's room has one byte more than the header's size, so too much shows.
        const size_t room = headerDone ? std::min<size_t>(out.roomAhead(), size_t(1) << 30) : kHeaderLimit - headerSize;
        char* dest = headerDone ? out.data + out.filled : header + headerSize;
        zs.next_out = reinterpret_cast<Bytef*>(dest);
        zs.avail_out = static_cast<uInt>(room);
        const uInt inBefore = zs.avail_in;
        rc = inflate(&zs, Z_NO_FLUSH);
        const size_t made = room - zs.avail_out;
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) return fail(id, "the file ends early");
        if (rc != Z_OK && rc != Z_STREAM_END) return fail(id, zs.msg ? zs.msg : "not a zlib stream");
        if (made == 0 && zs.avail_in == inBefore && rc != Z_STREAM_END) return fail(id, "inflate made no progress");
        // All input taken, room left and no end: the file was cut short.
        const bool starved = rc == Z_OK && zs.avail_in == 0 && made < room;
        if (headerDone) {
            if (starved) return fail(id, "the file ends early");
            out.filled += made;
            if (out.filled > out.size) return fail(id, "more content than its header says");
            continue;
        }
        headerSize += made;
        const void* nul = std::memchr(header, '\0', headerSize);
        if (!nul) {
            if (headerSize == kHeaderLimit) return fail(id, "header too long");
            if (starved) return fail(id, "the file ends early");
            if (rc == Z_STREAM_END) return fail(id, "header without an end");
            continue;
        }
        const size_t end = static_cast<const char*>(nul) - header;
        const std::string_view text(header, end);
        const size_t space = text.find(' ');
        if (space == std::string_view::npos) return fail(id, "header without a size");
        const std::string_view name = text.substr(0, space);
        out.type = name == "blob"     ? GIT_OBJECT_BLOB
                   : name == "tree"   ? GIT_OBJECT_TREE
                   : name == "commit" ? GIT_OBJECT_COMMIT
                   : name == "tag"    ? GIT_OBJECT_TAG
                                      : GIT_OBJECT_INVALID;
        if (out.type == GIT_OBJECT_INVALID) return fail(id, "unknown object type");
        const std::string_view digits = text.substr(space + 1);
        if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return fail(id, "bad size in header");
        size_t size = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9' || size > kFileLimit / 10) return fail(id, "bad size in header");
            size = size * 10 + static_cast<size_t>(c - '0');
        }
        if (size > kFileLimit) return fail(id, "too large to read");
        out.size = size;
        headerDone = true;
        if (!whole) return 0;
        const size_t rest = headerSize - end - 1;
        if (rest > size) return fail(id, "more content than its header says");
        if (!out.allocate()) return fail(id, "out of memory");
        out.roomAhead();  // at least the first step, which holds what the header read took
        std::memcpy(out.data, header + end + 1, rest);
        out.filled = rest;
        if (starved) return fail(id, "the file ends early");
    }
    if (!headerDone) return fail(id, "header without an end");
    if (zs.avail_in != 0) return fail(id, "garbage after the object");
    if (out.filled != out.size) return fail(id, "less content than its header says");
    return 0;
}

// The loose file's bytes; GIT_ENOTFOUND when there is none.
int readFile(LooseBackend* self, const git_oid* id, bool whole, std::string& out) {
    const std::string hex = hexOf(id);
    const std::string path = self->objectsDir + "/" + hex.substr(0, 2) + "/" + hex.substr(2);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return GIT_ENOTFOUND;
        return fail(id, std::strerror(errno));
    }
    auto bytes = whole ? readRegular(path, kFileLimit) : readRegularStart(path, kHeaderRead);
    if (!bytes) return fail(id, bytes.error().message());
    out = std::move(bytes.value());
    return 0;
}

int looseRead(void** data, size_t* len, git_object_t* type, git_odb_backend* backend, const git_oid* id) {
    auto* self = reinterpret_cast<LooseBackend*>(backend);
    std::string file;
    if (const int rc = readFile(self, id, true, file); rc != 0) return rc;
    Parsed parsed(backend);
    if (const int rc = inflateLoose(id, file, true, parsed); rc != 0) return rc;
    parsed.data[parsed.size] = '\0';
    *data = std::exchange(parsed.data, nullptr);
    *len = parsed.size;
    *type = parsed.type;
    return 0;
}

int looseReadHeader(size_t* len, git_object_t* type, git_odb_backend* backend, const git_oid* id) {
    auto* self = reinterpret_cast<LooseBackend*>(backend);
    std::string file;
    if (const int rc = readFile(self, id, false, file); rc != 0) return rc;
    Parsed parsed(backend);
    if (const int rc = inflateLoose(id, file, false, parsed); rc != 0) return rc;
    *len = parsed.size;
    *type = parsed.type;
    return 0;
}

void looseFree(git_odb_backend* backend) { delete reinterpret_cast<LooseBackend*>(backend); }

// The object folders the repository's alternates file names, one level deep, when each line is
// a plain path; quoted names and alternates of alternates stay with libgit2.
std::vector<std::string> plainAlternates(const std::string& objectsDir) {
    std::vector<std::string> out;
    auto text = readRegular(objectsDir + "/info/alternates", size_t(1) << 20);
    if (!text) return out;
    size_t start = 0;
    const std::string& all = text.value();
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || line[0] == '"' || line.find('\0') != std::string::npos) continue;
        out.push_back(line[0] == '/' ? line : objectsDir + "/" + line);
    }
    return out;
}

std::optional<Error> addReader(git_odb* odb, const std::string& objectsDir, bool alternate) {
    auto* self = new (std::nothrow) LooseBackend{};
    if (!self) return Error("out of memory");
    lg().odb_init_backend(&self->parent, GIT_ODB_BACKEND_VERSION);
    self->objectsDir = objectsDir;
    self->alternate = alternate;
    self->parent.read = looseRead;
    self->parent.read_header = looseReadHeader;
    self->parent.free = looseFree;
    // An alternate's reader sorts with the alternates, ahead of that folder's own backends.
    const int rc = alternate ? lg().odb_add_alternate(odb, &self->parent, kPriority)
                             : lg().odb_add_backend(odb, &self->parent, kPriority);
    if (rc < 0) {
        delete self;
        return lastError(rc);
    }
    return std::nullopt;
}

}  // namespace

Result<bool> readLooseBlob(git_repository* repo, const git_oid* id, std::string& text) {
    git_odb* raw = nullptr;
    if (const int rc = lg().repository_odb(&raw, repo); rc < 0) return lastError(rc);
    std::unique_ptr<git_odb, GitFree<git_odb, &GitApi::odb_free>> odb(raw);
    LooseBackend* self = nullptr;
    for (size_t k = 0, n = lg().odb_num_backends(raw); k < n && !self; ++k) {
        git_odb_backend* backend = nullptr;
        if (lg().odb_get_backend(&backend, raw, k) < 0) break;
        if (backend->read == looseRead && !reinterpret_cast<LooseBackend*>(backend)->alternate)
            self = reinterpret_cast<LooseBackend*>(backend);
    }
    lg().error_clear();
    if (!self) return false;
    std::string file;
    if (const int rc = readFile(self, id, true, file); rc != 0) {
        if (rc == GIT_ENOTFOUND) return false;
        return lastError(rc);
    }
    Parsed parsed(&self->parent, &text);
    if (const int rc = inflateLoose(id, file, true, parsed); rc != 0) return lastError(rc);
    if (parsed.type != GIT_OBJECT_BLOB) return Error("object " + hexOf(id) + " is not a blob");
    text.resize(parsed.size);
    return true;
}

std::optional<Error> addLooseReader(git_repository* repo, const std::string& objectsDir) {
    git_odb* raw = nullptr;
    if (const int rc = lg().repository_odb(&raw, repo); rc < 0) return lastError(rc);
    std::unique_ptr<git_odb, GitFree<git_odb, &GitApi::odb_free>> odb(raw);
    if (auto failed = addReader(odb.get(), objectsDir, false)) return failed;
    for (const std::string& dir : plainAlternates(objectsDir)) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (auto failed = addReader(odb.get(), dir, true)) return failed;
    }
    return std::nullopt;
}

}  // namespace qx::git
