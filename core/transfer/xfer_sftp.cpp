/*
 * Runs SFTP sessions over an SSH connection. Opening dials, starts an SFTP client on the
 * connection and registers both under a handle; a failure on the way becomes a record with a
 * sentence and a hint. The backend passes file operations to the client and turns its optional
 * attributes into entries, reading folder, link or regular file from the type bits of the
 * permissions. close drops the client, and later operations then return a lost-connection error,
 * while wake only closes the SSH connection and leaves the client for the call that is using it.
 */
#include "transfer/xfer_sftp.h"

#include "guard.h"
#include "qx.h"
#include "ssh/ssh_library.h"
#include "ssh/sshdial.h"
#include "transfer/sftp_client.h"
#include "transfer/xfer_classify.h"

#include <algorithm>
#include <atomic>

namespace qx::xfer {

namespace sftp_backend {

std::atomic<int> sftpIdleOverride{0};

// A time-out of 15 s gives 60 s, one of 90 s stays 90 s. A positive override is used as it is,
// even below the minimum.
std::chrono::milliseconds sftpIdleLimit(std::chrono::milliseconds timeout) {
    const int override = sftpIdleOverride.load();
    if (override > 0) return std::chrono::seconds(override);
    return std::max<std::chrono::milliseconds>(timeout, std::chrono::seconds(60));
}

class SftpBackend : public Backend {
public:
    SftpBackend(std::unique_ptr<SftpClient> client, std::shared_ptr<ssh::SshClient> ssh)
        : client_(std::move(client)), ssh_(std::move(ssh)) {}

    std::optional<Error> chmod(const std::string& path, int32_t mode) override {
        if (!client_) return gone();
        // Only the nine permission bits are sent: 0100644 becomes 0644, and setuid, setgid and
        // sticky are dropped.
        return client_->setPermissions(path, static_cast<uint32_t>(mode) & 0777);
    }

    void close() override {
        // The client goes first, while the connection beneath it is still open. The null check
        // allows a second call.
        if (client_) client_->close();
        client_.reset();
        ssh_->close();
    }

    // Wakes a call blocked on the socket at once (shutdown), without freeing anything.
    void wake() override { ssh_->close(); }

    Explained explain(const Error& e) const override { return classifySFTP(e); }

    Result<std::vector<Entry>> list(const std::string& path) override {
        if (!client_) return gone();
        // An empty path becomes ".", the folder the server starts the session in.
        auto names = client_->readDir(path.empty() ? "." : path, kMaxListing);
        if (!names) return names.error();
        std::vector<Entry> out;
        out.reserve(names.value().size());
        for (auto& n : names.value()) {
            if (n.name == "." || n.name == "..") continue;
            Entry e;
            e.name = std::move(n.name);
            // 0170000 masks the file type and 0040000 is a folder, so 0040755 counts as one. An
            // entry without permissions counts as no folder.
            e.isDir = n.attrs.permissions && ((*n.attrs.permissions & 0170000) == 0040000);
            // A size or time the server left out becomes 0.
            e.size = n.attrs.size ? static_cast<int64_t>(*n.attrs.size) : 0;
            e.modified = n.attrs.mtime ? static_cast<int64_t>(*n.attrs.mtime) : 0;
            e.mode = 0;
            out.push_back(std::move(e));
        }
        return out;
    }

    std::optional<Error> mkdir(const std::string& path) override {
        if (!client_) return gone();
        auto e = client_->mkdir(path);
        // After a lost connection the stat below could tell nothing.
        if (!e || isConnectionLost(e)) return e;
        auto st = client_->stat(path);
        // A folder that is already there counts as made. In any other case the caller gets the
        // mkdir error, not the outcome of stat.
        if (st && st.value().permissions && ((*st.value().permissions & 0170000) == 0040000)) return std::nullopt;
        return e;
    }

    std::optional<Error> readInto(const std::string& path, Sink& sink, bool& opened) override {
        if (!client_) return gone();
        return client_->download(path, sink, opened);
    }

    std::optional<Error> remove(const std::string& path) override {
        if (!client_) return gone();
        return client_->remove(path);
    }
    std::optional<Error> removeDir(const std::string& path) override {
        if (!client_) return gone();
        return client_->rmdir(path);
    }

    std::optional<Error> rename(const std::string& from, const std::string& to) override {
        if (!client_) return gone();
        // The POSIX rename replaces an existing target in one step, but it is an extension that a
        // server may lack. The plain rename is the fallback, and servers commonly refuse it when
        // the target exists.
        auto e = client_->posixRename(from, to);
        if (!e || isConnectionLost(e)) return e;
        e = client_->rename(from, to);
        if (!e || isConnectionLost(e)) return e;
        // The target is replaced only when both ends exist, by moving it aside first, so a
        // rename that fails for another reason never costs the target.
        if (!client_->lstat(from)) return e;
        // Only a file is replaced: a folder in the target's place is never moved aside for it.
        const auto target = client_->lstat(to);
        // lstat judges a link as itself and not by what it points to. Without permissions a folder
        // cannot be ruled out, so the target is left alone.
        if (!target || !target.value().permissions || (*target.value().permissions & 0170000) == 0040000) return e;
        const std::string aside = tempSibling(to);
        // Nothing has moved yet, so the error of the earlier rename is returned.
        if (auto moved = client_->rename(to, aside)) return e;
        if (auto again = client_->rename(from, to)) {
            // Brings the old target back; the caller gets the error of the failed rename, whatever
            // this one does.
            client_->rename(aside, to);
            return again;
        }
        // The rename is already done, so a leftover temporary file does not count as a failure.
        client_->remove(aside);
        return std::nullopt;
    }

    Result<Entry> stat(const std::string& path) override {
        if (!client_) return gone();
        auto a = client_->stat(path);
        if (!a) return a.error();
        Entry e;
        std::string_view p = path;
        while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
        // "/a/b/" was trimmed to "/a/b" and gives "b". "/" keeps its single character and gives an
        // empty name.
        const size_t slash = p.rfind('/');
        e.name = std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
        // With no permissions sent, the entry is reported as no folder and with mode 0.
        const uint32_t perms = a.value().permissions.value_or(0);
        e.isDir = (perms & 0170000) == 0040000;
        e.size = a.value().size ? static_cast<int64_t>(*a.value().size) : 0;
        e.modified = a.value().mtime ? static_cast<int64_t>(*a.value().mtime) : 0;
        e.mode = static_cast<int32_t>(perms & 0777);
        return e;
    }

    std::optional<Error> write(const std::string& path, Source& source) override {
        if (!client_) return gone();
        return client_->upload(path, source);
    }

    // A link is followed on the server to the file it names, so a save writes that file and
    // keeps the link (and the target's own place) as they are.
    Result<WriteTarget> writeTarget(const std::string& path) override {
        if (!client_) return gone();
        const auto isLink = [](const SftpAttrs& a) { return a.permissions && (*a.permissions & 0170000) == 0120000; };
        // Missing permissions or empty type bits pass as regular, because the server then says
        // nothing against it.
        const auto isRegular = [](const SftpAttrs& a) {
            return !a.permissions || (*a.permissions & 0170000) == 0100000 || (*a.permissions & 0170000) == 0;
        };
        // lstat and not stat: stat would follow the link and hide that there is one.
        auto own = client_->lstat(path);
        if (!own) return own.error();
        if (isLink(own.value())) {
            // Any failure other than a lost connection falls through to writing by way of the
            // link.
            auto resolved = client_->realpath(path);
            if (!resolved && isConnectionLost(resolved.error())) return resolved.error();
            if (resolved) {
                auto there = client_->lstat(resolved.value());
                if (!there && isConnectionLost(there.error())) return there.error();
                // A server whose realpath does not follow links answers the link again.
                if (there && !isLink(there.value())) {
                    // Stops before a save could write to a folder, a device or another special
                    // file.
                    if (!isRegular(there.value())) return Error(resolved.value() + ": not a regular file");
                    auto entry = stat(resolved.value());
                    if (!entry) return entry.error();
                    return WriteTarget{resolved.value(), false, entry.value()};
                }
            }
            // Unresolved: written in place, through the link, once it names a regular file.
            auto named = client_->stat(path);
            // stat follows the link, so one that points to nothing ends here with the server's
            // error.
            if (!named) return named.error();
            if (!isRegular(named.value())) return Error(path + ": not a regular file");
            auto entry = stat(path);
            if (!entry) return entry.error();
            // The flag is true only here, where the returned path is itself a link that will be
            // written through.
            return WriteTarget{path, true, entry.value()};
        }
        auto entry = stat(path);
        if (!entry) return entry.error();
        return WriteTarget{path, false, entry.value()};
    }

    ssh::SshClient& ssh() { return *ssh_; }

private:
    // Asks ssh_ for the error, so ssh_ must stay set after close has dropped the client.
    Error gone() const { return ssh_->lostConnection("write", "use of closed network connection"); }

    std::unique_ptr<SftpClient> client_;
    std::shared_ptr<ssh::SshClient> ssh_;
};

}  // namespace sftp_backend
using namespace sftp_backend;

void setSftpIdleLimitForTests(int seconds) { sftpIdleOverride.store(seconds); }

std::string sftpLocalAddressForTests(int64_t handle) {
    auto h = xferFor(handle);
    // An unknown handle or one of another backend gives null, and the caller an empty string.
    auto* b = h ? dynamic_cast<SftpBackend*>(h->backend.get()) : nullptr;
    return b ? b->ssh().localAddress() : std::string();
}

Record sftpOpen(const SftpOpenRequest& r) {
    // Said as it is: the classifier would read the loader's "No such file" as a missing path.
    if (!sshLibrary()) return failureRecord(sshLibrary().error().message(), "");
    ssh::DialRequest d;
    d.host = r.host;
    d.port = r.port;
    d.user = r.user;
    d.password = r.password;
    d.keyPEM = r.keyText;
    d.passphrase = r.passphrase;
    d.pinSpec = r.pins;
    d.timeout = r.timeout;
    ssh::DialResult dial = ssh::sshDial(d);
    std::optional<CertInfo> cert;
    // Read before the outcome is checked, so a refused host key can be shown along with the
    // failure.
    if (!dial.outcome.hex.empty())
        cert = CertInfo{ssh::joinHostPort(r.host, r.port), dial.outcome.type, "", dial.outcome.hex};
    if (!dial.ok()) {
        const Error& e = *dial.error;
        // Handled before the classifier, whose text rules have no case for a key that cannot be
        // parsed.
        if (e.kind() == ErrorKind::BadKey) {
            // The key text may hold a note about an unreadable key file instead of a key; that
            // note is then the better sentence.
            if (r.keyText.rfind("unreadable key file ", 0) == 0) return failureRecord(r.keyText, "", ErrorKind::BadKey);
            return failureRecord("The SSH key could not be read",
                                 "Check the private key text on the credential, and its passphrase if it has one.",
                                 ErrorKind::BadKey);
        }
        Explained x = classifySFTP(e);
        std::optional<ErrorKind> kind;
        // A host key verdict replaces the sentence that the classifier drew from the message.
        if (dial.outcome.kind) {
            kind = dial.outcome.kind;
            if (*kind == ErrorKind::CertificateChanged)
                x = {"Host key has changed", "The server presented a different host key than the one you trusted."};
            else
                x = {"Host key not trusted", "The server's SSH host key has not been trusted yet."};
        }
        Record out = failureRecord(x.sentence, x.hint, kind);
        // The key is added only when it is the reason for the failure.
        if (kind && cert) out.add("hostKey", certRecord(*cert));
        out.addNonEmpty("remoteAddress", dial.outcome.remote);
        return out;
    }
    auto client = SftpClient::start(dial.client, r.timeout, sftpIdleLimit(r.timeout));
    if (!client) {
        // No backend exists yet to close the connection, so it is closed here.
        dial.client->close();
        const Explained x = classifySFTP(client.error());
        return failureRecord(x.sentence, x.hint).addNonEmpty("remoteAddress", dial.outcome.remote);
    }
    // The backend owns the SFTP client and shares the SSH connection.
    const int64_t handle = registerXfer(std::make_unique<SftpBackend>(std::move(client.value()), dial.client));
    Record out;
    out.add("ok", true).add("handle", handle);
    // Success reports the host key too, so the caller knows which key was presented.
    if (cert) out.add("hostKey", certRecord(*cert));
    out.addNonEmpty("remoteAddress", dial.outcome.remote);
    return out;
}

}  // namespace qx::xfer

extern "C" QX_API char* QXXferSFTPOpen(const char* host, const char* user, const char* password, const char* privateKey,
                                       const char* passphrase, const char* pins, int port, int timeoutSeconds) {
    return qx::guardChar([&] {
        qx::xfer::SftpOpenRequest r;
        r.host = qx::argText(host);
        r.user = qx::argText(user);
        r.password = qx::argText(password);
        r.keyText = qx::argText(privateKey);
        r.passphrase = qx::argText(passphrase);
        r.pins = qx::xfer::normalizeFingerprint(qx::argText(pins));
        r.port = port;
        // Zero and negative values mean 15 seconds.
        r.timeout = std::chrono::seconds(timeoutSeconds > 0 ? timeoutSeconds : 15);
        return qx::xfer::sftpOpen(r);
    });
}
