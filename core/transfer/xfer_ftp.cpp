/*
 * Runs FTP and FTPS sessions, each over one libcurl easy handle. An operation builds a URL or a
 * list of raw commands, describes it in a Request and hands it to perform, which resets the
 * per-transfer state, runs curl and turns the outcome into an Error. The curl callbacks reach the
 * current Request through the object and leave replies, data and their own failures there, so
 * operations on one object must not overlap. Opening checks the input, connects, and only then
 * registers the backend under a handle. Certificate verdicts fall inside the TLS handshake and are
 * read back after curl returns.
 */
#include "transfer/xfer_ftp.h"

#include "curl_library.h"
#include "guard.h"
#include "qx.h"
#include "netcause.h"
#include "text.h"
#include "transfer/ftp_list.h"
#include "transfer/xfer_classify.h"
#include "transfer/xfer_text.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace qx::xfer {

namespace ftp_backend {

// Read once, in the FtpBackend constructor; zero or less means no override.
std::atomic<int> idleOverride{0};

// A run of server replies longer than this is not held.
constexpr size_t kMaxReplyLines = 200;

// The explicit length 3 keeps the NUL in the search set; a plain literal would end before it. FTP
// commands are lines, so a break inside a path would end the command early, and a NUL would cut
// the text where it is passed on as a C string.
bool hasLineBreak(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

Error lineBreakError() { return Error(kFtpLineBreak); }

// Two lowercase digits per byte, high half first: 0xAF becomes "af". The pin is compared with this
// text as a plain string, so the letter case and the lack of separators matter.
std::string hexOf(const unsigned char* d, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// Prints into a memory BIO, which owns the bytes, so they are copied into s before BIO_free.
// Clearing ASN1_STRFLGS_ESC_MSB leaves non-ASCII characters readable instead of escaped. A null
// name or a failed allocation gives an empty string.
std::string nameText(X509_NAME* name) {
    if (!name) return {};
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return {};
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string s(data ? data : "", n > 0 ? static_cast<size_t>(n) : 0);
    BIO_free(bio);
    return s;
}

// The tm counts years from 1900 and months from 0, hence the additions: tm_year 130 prints as 2030
// and tm_mon 0 as 01. A missing or unreadable time gives an empty string.
std::string expiryText(const ASN1_TIME* t) {
    std::tm tm{};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return {};
    char b[48];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return b;
}

// Owns a curl string list. Curl copies each string as it is appended, so temporaries may be passed
// to add, but the list itself must outlive the perform call that uses it. Callers keep it on their
// stack for that reason.
struct SList {
    curl_slist* list = nullptr;
    ~SList() { curl().slist_free_all(list); }
    void add(const std::string& s) { list = curl().slist_append(list, s.c_str()); }
};

class FtpBackend : public Backend {
public:
    // Options set here stay on the handle for its whole life; perform changes only those that
    // differ between requests. The host is kept twice: urlHost goes into the URLs, while host_
    // keeps the caller's text for error messages and the certificate's name check.
    FtpBackend(const FtpOpenRequest& r, std::string urlHost)
        : host_(r.host), port_(r.port), pin_(r.pin), tls_(r.mode != "plain") {
        // Only implicit mode speaks TLS from the first byte and needs the ftps scheme. Explicit
        // mode starts as ftp and is upgraded by CURLOPT_USE_SSL below.
        base_ = std::string(r.mode == "ftpsImplicit" ? "ftps://" : "ftp://") + urlHost + ":" + std::to_string(r.port);
        curl_ = curl().easy_init();
        QX_CHECK(curl_ != nullptr, "curl_easy_init failed");
        // Whole seconds: a time-out of 15 s gives 60, one of 90 s gives 90. A positive override is
        // taken as it is, even below 60.
        const int override = idleOverride.load();
        const long idle =
            override > 0 ? override
                         : std::max<long>(60, static_cast<long>(
                                                  std::chrono::duration_cast<std::chrono::seconds>(r.timeout).count()));
        curl().easy_setopt(curl_, CURLOPT_USERNAME, r.user.c_str());
        curl().easy_setopt(curl_, CURLOPT_PASSWORD, r.password.c_str());
        curl().easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "ftp,ftps");
        // Keeps curl from using signals for its time-outs, which would act on the whole process
        // and its other threads.
        curl().easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        // At least one second, because curl reads 0 as its own long default and not as no wait.
        curl().easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS,
                           static_cast<long>(std::max<int64_t>(1000, r.timeout.count())));
        // Less than one byte per second over the idle time ends a transfer. The response time-out
        // below covers the other kind of silence, a command that gets no reply.
        curl().easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl().easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, idle);
        curl().easy_setopt(curl_, CURLOPT_SERVER_RESPONSE_TIMEOUT, idle);
        // Curl sends the whole path with its commands instead of changing folder first, so
        // transfers leave the session's current folder alone.
        curl().easy_setopt(curl_, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
        curl().easy_setopt(curl_, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_NONE));
        // Curl keeps this pointer and writes to it in later transfers, so the buffer has to be a
        // member and not a local.
        curl().easy_setopt(curl_, CURLOPT_ERRORBUFFER, errbuf_);
        curl().easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &FtpBackend::onHeader);
        curl().easy_setopt(curl_, CURLOPT_HEADERDATA, this);
        // The progress callback is off by default; without this line an abort would go unnoticed
        // during a transfer.
        curl().easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
        curl().easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &FtpBackend::onProgress);
        curl().easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
        curl().easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &FtpBackend::onWrite);
        curl().easy_setopt(curl_, CURLOPT_WRITEDATA, this);
        curl().easy_setopt(curl_, CURLOPT_READFUNCTION, &FtpBackend::onRead);
        curl().easy_setopt(curl_, CURLOPT_READDATA, this);
        if (tls_) {
            // ALL demands TLS for both the control and the data connections; curl fails the
            // transfer if the server will not upgrade.
            if (r.mode == "ftpsExplicit") curl().easy_setopt(curl_, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
            // TLS 1.2 exactly: data connections must resume the control connection's session,
            // and a TLS 1.3 server with a session cache (vsftpd) accepts each ticket only once,
            // so the second transfer of a session would be refused ("522 ... session reuse
            // required"). A TLS 1.2 session id can be resumed by every data connection.
            curl().easy_setopt(curl_, CURLOPT_SSLVERSION,
                               static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                                   static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
            // curl's own check is off: ours runs in the handshake (onSslContext).
            curl().easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 0L);
            curl().easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 0L);
            curl().easy_setopt(curl_, CURLOPT_SSL_CTX_FUNCTION, &FtpBackend::onSslContext);
            curl().easy_setopt(curl_, CURLOPT_SSL_CTX_DATA, this);
            curl().easy_setopt(curl_, CURLOPT_SSL_SESSIONID_CACHE, 1L);
        } else {
            curl().easy_setopt(curl_, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
        }
    }

    ~FtpBackend() override { close(); }

    // Dials and signs in.
    std::optional<Error> connect() { return perform(rootUrl(), Request{.noBody = true}); }

    // Filled during the handshake before the verdict, so it is also there after connect failed on
    // trust. Empty for a plain session.
    const std::optional<CertInfo>& cert() const { return cert_; }

    // SITE CHMOD, where the server has it; a server that does not know the command (500, 502,
    // 504) cannot set modes.
    std::optional<Error> chmod(const std::string& path, int32_t mode) override {
        if (hasLineBreak(path)) return lineBreakError();
        char octal[8];
        // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file
        // type: 0100644 is sent as "644". Four digits at most, so the buffer holds them with the
        // NUL.
        std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(mode) & 07777u);
        auto e = command("SITE CHMOD " + std::string(octal) + " " + path);
        // A lost connection is reported as such, since lastReply_ may then hold a reply that came
        // before the break.
        if (e && !isConnectionLost(e) &&
            (lastReply_.rfind("500", 0) == 0 || lastReply_.rfind("502", 0) == 0 || lastReply_.rfind("504", 0) == 0))
            return unsupportedError();
        return e;
    }

    // The mode the parent's listing shows for a file ("-rwxr-xr-x" is 0755); -1 when the listing
    // shows none.
    int32_t keptMode(const std::string& path, const Entry&) override {
        // A path that cannot be sent and a listing that fails both answer -1 too, so the caller
        // sees "unknown" and never an error.
        if (hasLineBreak(path)) return -1;
        const size_t slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        // "/docs/a.txt" gives the parent "/docs". For "/a.txt" the slash is at 0 and the cut would
        // be empty, so "/" is named outright.
        const std::string parent = (slash == std::string::npos || slash == 0) ? "/" : path.substr(0, slash);
        std::string listing;
        Request q;
        q.collect = &listing;
        if (perform(dirUrl(parent), q)) return -1;
        return ftpListingMode(listing, name, std::time(nullptr));
    }

    // May run twice, as the destructor calls it as well. Once curl_ is null, perform answers with
    // a closed-connection error instead of touching the freed handle.
    void close() override {
        if (!curl_) return;
        // The cleanup sends QUIT on a live control connection.
        curl().easy_cleanup(curl_);
        curl_ = nullptr;
    }

    // The running transfer polls the abort flag in its progress callback.
    void wake() override {}

    // This result has no room for a kind or a certificate, so none is passed in; trust failures
    // reach the caller with both through ftpOpen.
    Explained explain(const Error& e) const override {
        const Classified c = classify(e, std::nullopt);
        return {c.error, c.hint};
    }

    Result<std::vector<Entry>> list(const std::string& path) override {
        if (hasLineBreak(path)) return lineBreakError();
        std::string listing;
        Request q;
        q.collect = &listing;
        // An empty path is listed as "/", not as the login folder that an empty URL path would
        // name.
        if (auto e = perform(dirUrl(path.empty() ? "/" : path), q)) return *e;
        return parseFtpList(listing, std::time(nullptr));
    }

    std::optional<Error> mkdir(const std::string& path) override {
        if (hasLineBreak(path)) return lineBreakError();
        auto made = command("MKD " + path);
        // Success needs no more, and after a lost connection the probe below could not run.
        if (!made || isConnectionLost(made)) return made;
        // It may exist already: a folder we can change into counts as made.
        auto pwd = command("PWD");
        // The probe changes the session's current folder, against which relative paths resolve, so
        // the folder is noted first.
        std::string before;
        if (!pwd) before = pwdPath(lastReply_);
        // When the probe fails too, the caller gets the MKD error, which tells why nothing was
        // made.
        if (command("CWD " + path)) return made;
        // The result is ignored: the folder exists whether or not the way back works.
        if (!pwd && !before.empty() && !hasLineBreak(before)) command("CWD " + before);
        return std::nullopt;
    }

    std::optional<Error> readInto(const std::string& path, Sink& sink, bool& opened) override {
        if (hasLineBreak(path)) return lineBreakError();
        Request q;
        q.sink = &sink;
        q.opened = &opened;
        auto e = perform(fileUrl(path), q);
        // onWrite sets the flag with the first bytes. An empty file brings none, so success by
        // itself must count as opened.
        if (!e) opened = true;
        return e;
    }

    std::optional<Error> remove(const std::string& path) override {
        if (hasLineBreak(path)) return lineBreakError();
        return command("DELE " + path);
    }
    // The one command still sent after an abort: the cancelled upload's sibling goes.
    std::optional<Error> discard(const std::string& path) override {
        // stopped() reads this flag, so the command passes both the check at the start of perform
        // and the one in the progress callback. It is cleared whatever the outcome, so that the
        // next operation can be cancelled again.
        cleaningUp_ = true;
        auto e = remove(path);
        cleaningUp_ = false;
        return e;
    }
    std::optional<Error> removeDir(const std::string& path) override {
        if (hasLineBreak(path)) return lineBreakError();
        return command("RMD " + path);
    }

    // Tries the plain rename first. If the server refuses and both ends exist, "a" to "b" becomes
    // three steps: b to a temporary sibling, a to b, then the sibling is deleted. Until the last
    // step the old b still exists under one of the two names.
    std::optional<Error> rename(const std::string& from, const std::string& to) override {
        if (hasLineBreak(from) || hasLineBreak(to)) return lineBreakError();
        auto e = renameOnce(from, to);
        if (!e || isConnectionLost(e)) return e;
        // The target is replaced only when both ends exist, by moving it aside first, so a
        // rename that fails for another reason never costs the target.
        if (!stat(from)) return e;
        // Only a file is replaced: a folder in the target's place is never moved aside for it.
        const auto target = stat(to);
        if (!target || target.value().isDir) return e;
        const std::string aside = tempSibling(to);
        // Nothing has moved yet, so the error of the first attempt still describes the situation.
        if (renameOnce(to, aside)) return e;
        if (auto again = renameOnce(from, to)) {
            // Puts the old target back. Its own result is dropped, because the caller needs the
            // error of the rename that failed.
            renameOnce(aside, to);
            return again;
        }
        // The new file is already in place, so a leftover sibling does not turn the rename into a
        // failure.
        command("DELE " + aside);
        return std::nullopt;
    }

    Result<Entry> stat(const std::string& path) override {
        if (hasLineBreak(path)) return lineBreakError();
        const size_t slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        // With no body and the file time asked for, curl queries size and time without fetching
        // the file.
        Request q;
        q.noBody = true;
        q.fileTime = true;
        auto e = perform(fileUrl(path), q);
        // Other errors go on to the listing below, because a server may refuse a size query for a
        // folder that does exist.
        if (e && isConnectionLost(e)) return *e;
        curl_off_t size = -1;
        if (curl_) curl().easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
        // Curl reports -1 for a size it did not learn, so 0 is a real answer: an empty file.
        if (!e && size >= 0) {
            curl_off_t when = -1;
            curl().easy_getinfo(curl_, CURLINFO_FILETIME_T, &when);
            Entry out;
            out.name = name;
            out.size = static_cast<int64_t>(size);
            out.modified = when > 0 ? static_cast<int64_t>(when) : 0;
            // This query brings no permissions; -1 marks the mode as unknown.
            out.mode = -1;
            return out;
        }
        // No size: a folder, or nothing. The parent's listing says which.
        const std::string parent = (slash == std::string::npos || slash == 0) ? "/" : path.substr(0, slash);
        auto entries = list(parent);
        if (!entries) return entries.error();
        for (auto& entry : entries.value()) {
            if (entry.name == name) {
                // Overwrites what the listing parser set, so both ways through stat report the
                // mode as unknown.
                entry.mode = -1;
                return entry;
            }
        }
        return notFoundError(path);
    }

    // The source in the request is what makes perform switch curl to uploading; onRead then pulls
    // the data. Missing parent folders are not created, as the constructor turned that off.
    std::optional<Error> write(const std::string& path, Source& source) override {
        if (hasLineBreak(path)) return lineBreakError();
        Request q;
        q.source = &source;
        return perform(fileUrl(path), q);
    }

    // The server's current folder (tests).
    Result<std::string> currentFolder() {
        if (auto e = command("PWD")) return *e;
        return pwdPath(lastReply_);
    }

private:
    // Asked before a request starts, from the progress callback while it runs, and after it
    // failed.
    bool stopped() const { return !cleaningUp_ && aborted(); }
    // Describes one transfer. Nothing in it is owned: it lives on the caller's stack and its
    // pointers must stay valid until perform returns. If both collect and sink were set, onWrite
    // would use collect.
    struct Request {
        bool noBody = false;
        bool fileTime = false;
        std::string* collect = nullptr;
        Sink* sink = nullptr;
        bool* opened = nullptr;
        Source* source = nullptr;
        curl_slist* quote = nullptr;
    };

    // The reply 257 "/a""b" gives /a"b. A reply with no closing quote gives an empty string, so
    // half a path is never returned.
    static std::string pwdPath(const std::string& reply) {
        // 257 "<path>" ...; a doubled quote stands for one.
        const size_t open = reply.find('"');
        if (open == std::string::npos) return {};
        std::string out;
        for (size_t i = open + 1; i < reply.size(); ++i) {
            if (reply[i] == '"') {
                if (i + 1 < reply.size() && reply[i + 1] == '"') {
                    out += '"';
                    ++i;
                    continue;
                }
                return out;
            }
            out += reply[i];
        }
        return {};
    }

    std::string rootUrl() const { return base_ + "/"; }

    // "/a b/c" -> <base>/%2Fa%20b/c; a relative path stays relative to the login folder.
    std::string encodedPath(std::string_view path) const {
        std::string out = base_ + "/";
        if (!path.empty() && path.front() == '/') {
            // The slash after the host only separates it from the path in an FTP URL. An absolute
            // path needs its own leading slash in encoded form.
            out += "%2F";
            path.remove_prefix(1);
        }
        size_t i = 0;
        bool first = true;
        // The <= lets a last empty segment through, so "a/" gives "a" and "" and keeps its final
        // slash. An empty path runs the loop once and adds nothing.
        while (i <= path.size()) {
            size_t j = path.find('/', i);
            if (j == std::string_view::npos) j = path.size();
            if (!first) out += '/';
            out += percentEncode(path.substr(i, j - i));
            first = false;
            i = j + 1;
        }
        return out;
    }
    std::string fileUrl(std::string_view path) const { return encodedPath(path); }
    std::string dirUrl(std::string_view path) const {
        std::string u = encodedPath(path);
        // The final slash makes curl list a folder instead of fetching a file. For "/" the encoded
        // path ends in "%2F", so this still adds one.
        if (u.back() != '/') u += '/';
        return u;
    }

    // RNTO is only valid right after RNFR, so both travel in one request. Curl stops at the first
    // refused command, so a failed RNFR never leads to RNTO.
    std::optional<Error> renameOnce(const std::string& from, const std::string& to) {
        SList q;
        q.add("RNFR " + from);
        q.add("RNTO " + to);
        Request r;
        r.noBody = true;
        r.quote = q.list;
        return perform(rootUrl(), r);
    }

    // One command on the control connection; its reply is in lastReply_.
    std::optional<Error> command(const std::string& line) {
        // The root URL without a body transfers nothing, so the quoted line is the real work. A
        // refusal by the server comes back as an error.
        SList q;
        q.add(line);
        Request r;
        r.noBody = true;
        r.quote = q.list;
        return perform(rootUrl(), r);
    }

    // Every network operation passes through here. The options are set on each call because the
    // handle remembers them: an upload flag left over would turn the next listing into an upload.
    std::optional<Error> perform(const std::string& url, const Request& r) {
        if (!curl_) return Error("ftp: use of closed network connection", 0, Cause::ClosedConnection, "ftp");
        if (stopped()) return cancelledError();
        // The callbacks read the request through this pointer. It is valid only while curl runs
        // and is cleared right after.
        request_ = &r;
        // Results of the previous transfer must go first: chmod and mkdir read lastReply_
        // afterwards and would take an old reply for the new one.
        replies_.clear();
        lastReply_.clear();
        certFailure_.reset();
        callbackError_.reset();
        collected_ = 0;
        errbuf_[0] = 0;
        curl().easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl().easy_setopt(curl_, CURLOPT_NOBODY, r.noBody ? 1L : 0L);
        curl().easy_setopt(curl_, CURLOPT_UPLOAD, r.source ? 1L : 0L);
        curl().easy_setopt(curl_, CURLOPT_FILETIME, r.fileTime ? 1L : 0L);
        curl().easy_setopt(curl_, CURLOPT_QUOTE, r.quote);
        const CURLcode rc = curl().easy_perform(curl_);
        // The list belongs to the caller and is freed when it returns, so the handle must not keep
        // the pointer.
        curl().easy_setopt(curl_, CURLOPT_QUOTE, nullptr);
        request_ = nullptr;
        if (rc == CURLE_OK) return std::nullopt;
        // A callback's own error comes first, since curl only knows that the transfer was broken
        // off, while this says why. Cancellation and the certificate verdict follow for the same
        // reason, before curl's general text.
        if (callbackError_) return callbackError_;
        if (stopped() || rc == CURLE_ABORTED_BY_CALLBACK) return cancelledError();
        if (certFailure_) return Error(*certFailure_);
        std::string detail = errbuf_[0] ? std::string(errbuf_) : std::string(curl().easy_strerror(rc));
        // The server's own words, with their code, where a reply refused the step.
        const bool refused = !lastReply_.empty() && lastReply_[0] >= '4' && lastReply_[0] <= '5';
        switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
            // The words "no such host" are what classify looks for to say that the server was not
            // found.
            return Error("dial tcp: lookup " + host_ + ": no such host", 0, Cause::NameNotFound, "dial");
        case CURLE_COULDNT_CONNECT:
            return Error(withNetCause(detail, probeTcp(host_, port_)), 0, Cause::None, "dial");
        case CURLE_OPERATION_TIMEDOUT:
            // Curl's standard text for this code contains "Timeout", which classify matches; the
            // detail alone may word it differently.
            return Error(std::string(curl().easy_strerror(rc)) + ": " + detail, ETIMEDOUT, Cause::Timeout, "read");
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return Error("ftp: connection lost: " + detail, 0, Cause::UnexpectedEndOfStream, "read");
        default:
            break;
        }
        if (refused) return Error(lastReply_, 0, Cause::None, "ftp");
        return Error("ftp: " + detail, 0, Cause::None, "ftp");
    }

    static size_t onHeader(char* data, size_t size, size_t n, void* self) {
        auto* b = static_cast<FtpBackend*>(self);
        // The data has no terminating NUL, so the length has to be given.
        std::string line(data, size * n);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // A final reply line is "ddd text"; continuation lines ("ddd-", or indented) are skipped.
        if (line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
            std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2])) &&
            (line.size() == 3 || line[3] == ' ')) {
            // Limits what one reply can hold in memory. Once replies_ is full, lastReply_ still
            // follows the newest line.
            if (line.size() > 1024) line.resize(1024);
            b->lastReply_ = line;
            if (b->replies_.size() < kMaxReplyLines) b->replies_.push_back(line);
        }
        // Skipped lines count as consumed too; a different number would make curl abort the
        // transfer.
        return size * n;
    }

    // A non-zero answer makes curl stop with CURLE_ABORTED_BY_CALLBACK, which perform reports as
    // cancelled. Curl also calls this while no data moves, so a stalled transfer can be cancelled.
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<FtpBackend*>(self)->stopped() ? 1 : 0;
    }

    static size_t onWrite(char* data, size_t size, size_t n, void* self) {
        auto* b = static_cast<FtpBackend*>(self);
        const size_t len = size * n;
        const Request* r = b->request_;
        if (!r) return 0;
        if (r->collect) {
            // Counted before appending, so the collected text never grows past the limit.
            // Returning 0 for a non-empty block fails the transfer, and perform then returns
            // callbackError_.
            b->collected_ += len;
            if (b->collected_ > kMaxListingBytes) {
                b->callbackError_ = listingTooLargeError("ftp");
                return 0;
            }
            r->collect->append(data, len);
            return len;
        }
        if (r->sink) {
            // Set before the write, so a sink that fails on the first block still leaves the file
            // marked as opened.
            if (r->opened) *r->opened = true;
            if (auto e = r->sink->write(data, len)) {
                b->callbackError_ = e;
                return 0;
            }
            return len;
        }
        // Body bytes nobody asked for are accepted and dropped, so the transfer can finish
        // normally.
        return len;
    }

    static size_t onRead(char* buf, size_t size, size_t n, void* self) {
        auto* b = static_cast<FtpBackend*>(self);
        const Request* r = b->request_;
        if (!r || !r->source) return 0;
        auto got = r->source->read(buf, size * n);
        if (!got) {
            // Kept because curl itself would report only an aborted upload. A successful read of 0
            // bytes is the normal end of the file.
            b->callbackError_ = got.error();
            return CURL_READFUNC_ABORT;
        }
        return got.value();
    }

    static CURLcode onSslContext(CURL*, void* ctx, void* self) {
        auto* c = static_cast<SSL_CTX*>(ctx);
        auto* b = static_cast<FtpBackend*>(self);
        SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
        (void)b;
        // Without SSL_VERIFY_PEER a client carries on with the handshake even when the verify
        // callback refuses. Curl's own check is off, so the mode has to be set here.
        SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_cert_verify_callback(c, &FtpBackend::onVerify, self);
        return CURLE_OK;
    }

    // Runs once per full handshake, in place of OpenSSL's chain check.
    static int onVerify(X509_STORE_CTX* sctx, void* self) {
        auto* b = static_cast<FtpBackend*>(self);
        X509* leaf = X509_STORE_CTX_get0_cert(sctx);
        if (!leaf) {
            b->certFailure_ = "server sent no certificate";
            return 0;
        }
        // Given a null pointer, i2d_X509 allocates the buffer itself, and OPENSSL_free has to
        // release it.
        unsigned char* der = nullptr;
        const int derLen = i2d_X509(leaf, &der);
        if (derLen <= 0 || !der) {
            b->certFailure_ = "the server's certificate could not be read";
            return 0;
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLen = 0;
        // The digest covers the whole DER encoding, which is the usual certificate fingerprint: 32
        // bytes, so 64 hex digits.
        EVP_Digest(der, static_cast<size_t>(derLen), digest, &digestLen, EVP_sha256(), nullptr);
        OPENSSL_free(der);
        CertInfo info;
        info.subject = nameText(X509_get_subject_name(leaf));
        info.issuer = nameText(X509_get_issuer_name(leaf));
        info.expires = expiryText(X509_get0_notAfter(leaf));
        info.sha256 = hexOf(digest, digestLen);
        // Stored before the verdict, so ftpOpen can hand over the details of a refused
        // certificate.
        b->cert_ = info;
        // A pin decides alone. A match is accepted without asking the system store, and a mismatch
        // is refused even if the system would trust the certificate.
        if (!b->pin_.empty()) {
            if (b->pin_ == info.sha256) return 1;
            b->certFailure_ = std::string(kCertChanged);
            return 0;
        }
        // The server's other certificates are passed only as material for building the chain;
        // trust has to come from the system's store.
        if (!b->systemTrusts(leaf, X509_STORE_CTX_get0_untrusted(sctx))) {
            b->certFailure_ = std::string(kCertUntrusted);
            return 0;
        }
        return 1;
    }

    bool systemTrusts(X509* leaf, STACK_OF(X509) * chain) const {
        X509_STORE* store = X509_STORE_new();
        if (!store) return false;
        X509_STORE_CTX* v = X509_STORE_CTX_new();
        bool ok = false;
        if (v && X509_STORE_set_default_paths(store) == 1 && X509_STORE_CTX_init(v, store, leaf, chain) == 1) {
            X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(v);
            X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
            std::string h = host_;
            // An IPv6 literal may come in brackets, which neither inet_pton nor OpenSSL accepts.
            if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
            in6_addr a6{};
            in_addr a4{};
            // Certificates list addresses and names as separate kinds of entries, so an address
            // has to be checked as an address.
            if (::inet_pton(AF_INET, h.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, h.c_str(), &a6) == 1)
                X509_VERIFY_PARAM_set1_ip_asc(param, h.c_str());
            else
                X509_VERIFY_PARAM_set1_host(param, h.c_str(), 0);
            // Only 1 means verified; 0 and negative results both count as not trusted.
            ok = X509_verify_cert(v) == 1;
        }
        // The context refers to the store, so it is freed first.
        if (v) X509_STORE_CTX_free(v);
        X509_STORE_free(store);
        return ok;
    }

    CURL* curl_ = nullptr;
    std::string host_;
    // Set while discard runs: the abort flag does not stop that one command.
    bool cleaningUp_ = false;
    int port_;
    // Empty means no pin, which leaves the decision to the system's store.
    std::string pin_;
    bool tls_;
    std::string base_;
    char errbuf_[CURL_ERROR_SIZE] = {0};
    const Request* request_ = nullptr;
    std::vector<std::string> replies_;
    std::string lastReply_;
    std::optional<std::string> certFailure_;
    std::optional<Error> callbackError_;
    // Not cleared by perform, unlike the members above: a resumed handshake brings no new check,
    // and the last certificate seen stays known.
    std::optional<CertInfo> cert_;
    size_t collected_ = 0;

    friend Result<std::string> ftpCurrentFolderForTests(int64_t handle);
};

}  // namespace ftp_backend
using namespace ftp_backend;

void setFtpIdleLimitForTests(int seconds) { idleOverride.store(seconds); }

Result<std::string> ftpCurrentFolderForTests(int64_t handle) {
    auto h = xferFor(handle);
    if (!h) return Error("no such handle");
    // Held during the whole exchange, since the backend's reply and request members serve one call
    // at a time.
    std::lock_guard lock(h->mu);
    // A handle of another backend, such as SFTP, gives null here.
    auto* b = dynamic_cast<FtpBackend*>(h->backend.get());
    if (!b) return Error("not an FTP handle");
    return b->currentFolder();
}

Record ftpOpen(const FtpOpenRequest& r) {
    // The constructor treats every mode but "plain" as TLS, so an unknown one has to be refused
    // before it gets there.
    if (r.mode != "plain" && r.mode != "ftpsExplicit" && r.mode != "ftpsImplicit")
        return failureRecord("unknown FTP security mode " + quotedText(r.mode), "");
    const auto host = urlHost(r.host);
    if (!host) return failureRecord("Server not found", "Check the server address.");
    // Both are sent as FTP command lines, where a line break would end the command early.
    if (hasLineBreak(r.user) || hasLineBreak(r.password))
        return failureRecord("The username or password contains a line break, which FTP cannot carry", "");
    // The constructor already calls into curl, so the library has to be loaded by now.
    if (!curlLibrary()) return failureRecord(curlLibrary().error().message(), "");
    auto backend = std::make_unique<FtpBackend>(r, *host);
    if (auto e = backend->connect()) {
        // The backend is still alive here, so the certificate noted during the handshake can go
        // with the error.
        const Classified c = classify(*e, backend->cert());
        Record out = failureRecord(c.error, c.hint, c.kind);
        if (c.hostKey) out.add("hostKey", certRecord(*c.hostKey));
        return out;  // the backend's cleanup sends QUIT on a live connection
    }
    // The registry takes over the backend; only one that has connected ever gets a handle.
    const int64_t handle = registerXfer(std::move(backend));
    return Record().add("ok", true).add("handle", handle);
}

}  // namespace qx::xfer

extern "C" QX_API char* QXXferFTPOpen(const char* host, const char* user, const char* password, const char* mode,
                                      const char* pin, int port, int timeoutSeconds) {
    return qx::guardChar([&] {
        qx::xfer::FtpOpenRequest r;
        r.host = qx::argText(host);
        r.user = qx::argText(user);
        r.password = qx::argText(password);
        r.mode = qx::argText(mode);
        // onVerify compares the pin as plain text, so it is brought into its normal form before it
        // is stored.
        r.pin = qx::xfer::normalizeFingerprint(qx::argText(pin));
        r.port = port;
        // Zero and negative values mean 15 seconds.
        r.timeout = std::chrono::seconds(timeoutSeconds > 0 ? timeoutSeconds : 15);
        return qx::xfer::ftpOpen(r);
    });
}
