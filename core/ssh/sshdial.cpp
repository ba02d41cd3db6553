/*
 * Connects to a server, checks its host key against the pins and signs in through libssh, giving
 * back a shared client or an error with what was learned on the way. sshDial parses the private
 * key before it touches the network, then has one Dialer make up to four connections, changing the
 * offered host-key algorithms between them. Each connection is an Attempt that owns its session
 * and socket until a client takes them over. Within an attempt the order is TCP, session options,
 * key exchange, host-key check and sign-in, so no credential is sent before the key is accepted.
 * The session is non-blocking, and drive repeats each libssh step while the handshake clock
 * allows.
 */
#include "ssh/sshdial.h"
#include "ssh/ssh_library.h"

#include "main.h"
#include "reply.h"
#include "ssh/sshagent.h"
#include "ssh/sshhandshake.h"
#include "ssh/sshinteractive.h"
#include "ssh/sshkeepalive.h"
#include "ssh/sshpins.h"
#include "text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace qx::ssh {

namespace {

using Key = std::shared_ptr<std::remove_pointer_t<ssh_key>>;
constexpr std::chrono::milliseconds kPollSlice{200};
constexpr std::string_view kHandshakeFailed = "ssh: handshake failed: ";

// The kind lets the diagnostics tell an unreadable key from a refused sign-in without reading the
// words.
Error keyError(std::string_view why) { return Error("badKey: " + std::string(why)).setKind(ErrorKind::BadKey); }

// The key's own text: everything up to the end of the last "-----END" line.
std::string_view keyPart(std::string_view pem) {
    // The last END line is sought, so text with several blocks is kept up to the end of the final
    // one. Without such a line the whole text goes to libssh, which then decides.
    const size_t end = pem.rfind("-----END");
    if (end == std::string_view::npos) return pem;
    const size_t eol = pem.find('\n', end);
    return eol == std::string_view::npos ? pem : pem.substr(0, eol + 1);
}

// The trimmed lines after the key.
std::vector<std::string_view> linesAfterKey(std::string_view pem) {
    std::vector<std::string_view> out;
    const size_t end = pem.rfind("-----END");
    if (end == std::string_view::npos) return out;
    // `at` stands on the newline before the line to take. For an END line followed by "A" and a
    // final newline the result is "A" and then an empty string, so callers must expect empty
    // lines.
    size_t at = pem.find('\n', end);
    while (at != std::string_view::npos && at < pem.size()) {
        const size_t next = pem.find('\n', at + 1);
        out.push_back(text::trimSpace(
            pem.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1)));
        at = next;
    }
    return out;
}

// The first string of an SSH key blob: its type name.
std::optional<std::string> blobTypeName(std::string_view base64) {
    const auto blob = base64Decode(base64);
    if (!blob || blob->size() < 4) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(blob->data());
    // The length is big-endian, and the bytes are read as unsigned so that values from 0x80 up are
    // not sign-extended. Bytes 00 00 00 0b give 11, the length of "ssh-ed25519".
    const size_t n = (size_t(b[0]) << 24) | (size_t(b[1]) << 16) | (size_t(b[2]) << 8) | size_t(b[3]);
    // The blob holds at least 4 bytes here, so the subtraction cannot wrap, whereas adding 4 to a
    // huge length could where size_t is 32 bits wide.
    if (n == 0 || n > blob->size() - 4) return std::nullopt;
    return blob->substr(4, n);
}

// "type base64 [comment]" split on blanks.
std::vector<std::string> fields(std::string_view line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && text::isSpace(line[i])) ++i;
        size_t j = i;
        while (j < line.size() && !text::isSpace(line[j])) ++j;
        // Trailing blanks leave j equal to i, so no empty field is added: "a  b " gives "a" and
        // "b".
        if (j > i) out.emplace_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    // The size test must come first, because the subtraction after it would wrap for a string
    // shorter than the suffix.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// What one TCP connection and handshake gave. It owns the session and both descriptors of the
// socket until a client takes them, and gives back whatever it still holds.
struct Attempt {
    ssh_session session = nullptr;
    int libsshFd = -1;   // the descriptor the session was given
    TcpConnection conn;  // conn.fd: our duplicate of it
    std::optional<Error> error;
    std::string version;
    bool gotBytes = false;
    bool connected = false;  // TCP came up

    Attempt() = default;
    // The source has to be left without a session and descriptors, since its destructor still runs
    // and would release what the new object now owns. The connection is copied whole, so its
    // descriptor is cleared separately in the body.
    Attempt(Attempt&& o) noexcept
        : session(std::exchange(o.session, nullptr)),
          libsshFd(std::exchange(o.libsshFd, -1)),
          conn(o.conn),
          error(std::move(o.error)),
          version(std::move(o.version)),
          gotBytes(o.gotBytes),
          connected(o.connected) {
        o.conn.fd = -1;
    }
    Attempt& operator=(Attempt&&) = delete;
    ~Attempt() { release(); }

    void release() {
        // Each handle is blanked as it is handed over, so a second call finds nothing to free.
        // That matters because failed attempts are released explicitly and then once more by the
        // destructor.
        releaseSession(std::exchange(session, nullptr), std::exchange(libsshFd, -1), std::exchange(conn.fd, -1));
    }
};

// One Dialer serves all attempts of a dial, so the methods already tried, the clock and the
// answerer carry over from one connection to the next. It keeps references to the request, the
// pins and the tracker, which must outlive it.
class Dialer {
public:
    Dialer(const DialRequest& r, const HostKeyPins& pins, Key key, AuthTracker& tracker)
        : r_(r),
          pins_(pins),
          key_(std::move(key)),
          tracker_(tracker),
          clock_(HandshakeClock::limitFor(r.timeout)),
          answerer_(r.host, r.user, r.password, clock_),
          agentPath_(sshAgentSocket()) {
        // The agent method is offered for the whole dial when a socket is set now.
        tracker_.agent = !agentPath_.empty();
    }

    // On failure the Attempt comes back with `error` set; on success it holds a signed-in session
    // that the caller must take over or let go. The outcome is filled along the way, so it can
    // hold the server's address and key even when the attempt fails.
    Attempt run(const std::vector<std::string>& hostKeys, HostKeyOutcome& outcome) {
        Attempt a;
        // The agent's socket belongs to the attempt's session, which frees it.
        agentConnected_ = agentReady_ = false;
        auto tcp = dialTcp(r_.host, r_.port, r_.timeout);
        if (!tcp) {
            a.error = tcp.error();
            return a;
        }
        a.connected = true;
        conn_ = tcp.value();
        outcome.remote = conn_.remote;
        a.libsshFd = conn_.fd;
        a.conn = conn_;
        // A second descriptor of the same socket, closed on exec. releaseSession compares the two
        // to find out whether libssh has already closed its own.
        a.conn.fd = ::fcntl(conn_.fd, F_DUPFD_CLOEXEC, 0);
        if (a.conn.fd < 0) {
            a.error = Error::fromErrno(errno, "dup", "");
            a.release();
            return a;
        }
        a.session = lssh().new_session();
        if (!a.session) {
            a.error = Error("ssh: out of memory");
            a.release();
            return a;
        }
        session_ = a.session;
        int libsshFd = conn_.fd;
        const int off = 0;
        const std::string hostKeyList = joinNames(hostKeys, ",");
        // The chain stops at the first option that is refused, so the error text read below
        // belongs to that one. Configuration files are switched off and the known-hosts files
        // point to /dev/null, so what is on the machine does not alter the dial and trust rests on
        // the pins. The host-key list is what sshDial varies between attempts.
        const bool optionsOk = lssh().options_set(session_, SSH_OPTIONS_FD, &libsshFd) == SSH_OK &&
                               lssh().options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &off) == SSH_OK &&
                               lssh().options_set(session_, SSH_OPTIONS_USER, r_.user.c_str()) == SSH_OK &&
                               lssh().options_set(session_, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") == SSH_OK &&
                               lssh().options_set(session_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == SSH_OK &&
                               lssh().options_set(session_, SSH_OPTIONS_HOSTKEYS, hostKeyList.c_str()) == SSH_OK &&
                               lssh().options_set(session_, SSH_OPTIONS_KEY_EXCHANGE, keyExchangeList()) == SSH_OK &&
                               lssh().options_set(session_, SSH_OPTIONS_CIPHERS_C_S, cipherList()) == SSH_OK &&
                               lssh().options_set(session_, SSH_OPTIONS_CIPHERS_S_C, cipherList()) == SSH_OK &&
                               lssh().options_set(session_, SSH_OPTIONS_HMAC_C_S, macList()) == SSH_OK &&
                               lssh().options_set(session_, SSH_OPTIONS_HMAC_S_C, macList()) == SSH_OK &&
                               lssh().options_set(session_, SSH_OPTIONS_COMPRESSION, "no") == SSH_OK;
        if (!optionsOk) {
            // The text lives in the session, so it is copied before finish frees it.
            a.error = Error("ssh: " + std::string(lssh().get_error(session_)));
            finish(a);
            return a;
        }
        // Without this, connect would wait inside libssh, and drive could not enforce the clock.
        lssh().set_blocking(session_, 0);
        // The clock starts only now because dialTcp was given a limit of its own.
        clock_.start();
        std::optional<Error> failure = handshake(outcome);
        clock_.stop();
        a.version = lssh().get_serverbanner(session_) ? lssh().get_serverbanner(session_) : "";
        // The version is read while the session still exists. It also proves that bytes arrived,
        // should the socket's own count say nothing; bytes without a version are what the
        // diagnostics call "not-ssh-server".
        a.gotBytes = tcpBytesReceived(a.conn.fd) > 0 || !a.version.empty();
        if (failure) {
            a.error = clock_.explain(*failure);
            finish(a);
            return a;
        }
        // The session now belongs to the returned Attempt; this member was only a borrowed copy.
        session_ = nullptr;
        return a;
    }

private:
    // A failed attempt gives its session and socket back at once, before the next one dials.
    void finish(Attempt& a) {
        a.release();
        // The pointer would dangle after the release, so nothing may ask libssh for its error text
        // once finish has run.
        session_ = nullptr;
    }

    Error libraryError() const {
        const char* text = lssh().get_error(session_);
        std::string t = rewriteLibraryError(text ? text : "", conn_);
        // An empty text is treated as the end of the stream, and the cause set below lets
        // sshFailureReason answer "reset" for it.
        if (t.empty()) t = "EOF";
        // The failure reports read the cause, not the words: keep what the socket said.
        if (t == "EOF") return Error(std::string(kHandshakeFailed) + t, 0, Cause::EndOfStream, "handshake");
        // libssh gives only words, so the errno is recovered from the end of the text. A message
        // that ends in a colon, a blank and errnoText(ECONNRESET) gets that errno back and is
        // reported as "reset"; ENETUNREACH leads to "unreachable" in the same way.
        for (const int code : {ECONNRESET, ECONNABORTED, EPIPE, ENETUNREACH, EHOSTUNREACH}) {
            const std::string cause = ": " + errnoText(code);
            if (t.size() > cause.size() && t.compare(t.size() - cause.size(), cause.size(), cause) == 0)
                return Error(std::string(kHandshakeFailed) + t, code, Cause::None, "read");
        }
        return Error(std::string(kHandshakeFailed) + t, 0, Cause::None, "handshake");
    }

    Error timedOut() const {
        Error e = readTimeout(conn_);
        return Error(std::string(kHandshakeFailed) + e.message(), e.sysErrno(), Cause::Timeout, "read");
    }

    // Waits for the server after libssh answered "again"; false when the clock ran out.
    bool waitServer() {
        // Room to write is asked for only while libssh has output queued. A socket is writable
        // most of the time, so asking always would make the wait return at once and turn drive
        // into a busy loop.
        const bool wantWrite = (lssh().get_poll_flags(session_) & SSH_WRITE_PENDING) != 0;
        return waitForServer(conn_.fd, wantWrite, clock_, kPollSlice);
    }

    // Runs a libssh step until it stops answering "again". A server that disconnected leaves
    // libssh answering "again" for ever on a non-blocking session: that ends the step as an error.
    template <class Step>
    std::optional<int> drive(Step&& step, int again, int error) {
        // There are three ways out: the step's own final code, `error` when the session is closed,
        // and nothing when the clock ran out, which the callers turn into timedOut. The status is
        // looked at only after the step has run, so a result that is already there wins over a
        // closed connection.
        for (;;) {
            const int rc = step();
            if (rc != again) return rc;
            if (lssh().get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) return error;
            if (!waitServer()) return std::nullopt;
        }
    }

    // The host key is checked between the key exchange and the sign-in. With the last two swapped,
    // a password could reach a server whose key is not pinned.
    std::optional<Error> handshake(HostKeyOutcome& outcome) {
        const auto rc = drive([this] { return lssh().connect(session_); }, SSH_AGAIN, SSH_ERROR);
        if (!rc) return timedOut();
        if (*rc != SSH_OK) return libraryError();
        if (auto rejected = checkHostKey(outcome)) return rejected;
        return signIn();
    }

    // The fingerprint and key type are stored before the pins are consulted, so a refused key can
    // still be shown to the user. No pins at all gives UntrustedCertificate; pins that do not
    // match give CertificateChanged, the kind that can make sshDial try another key family.
    std::optional<Error> checkHostKey(HostKeyOutcome& outcome) {
        ssh_key raw = nullptr;
        if (lssh().get_server_publickey(session_, &raw) != SSH_OK || !raw)
            return Error(std::string(kHandshakeFailed) + "the server sent no host key");
        KeyPtr key(raw);
        unsigned char* hash = nullptr;
        size_t len = 0;
        if (lssh().get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != SSH_OK || !hash)
            return Error(std::string(kHandshakeFailed) + "the host key could not be hashed");
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        // Each byte becomes two lowercase digits, high half first: 0xa7 gives digits[10] and
        // digits[7], "a7". A SHA-256 hash thus makes 64 characters, the form in which the pins are
        // looked up.
        for (size_t i = 0; i < len; ++i) {
            hex += digits[hash[i] >> 4];
            hex += digits[hash[i] & 15];
        }
        lssh().clean_pubkey_hash(&hash);
        const char* type = lssh().key_type_to_char(lssh().key_type(key.get()));
        outcome.hex = hex;
        outcome.type = type ? type : "";
        outcome.kind.reset();
        if (pins_.empty()) {
            outcome.kind = ErrorKind::UntrustedCertificate;
            // isHostKeyRejection in sshdiag.cpp looks for this phrase and for the "changed" one
            // below.
            return Error(std::string(kHandshakeFailed) + "orvel: certificate untrusted");
        }
        if (pins_.contains(hex)) return std::nullopt;
        outcome.kind = ErrorKind::CertificateChanged;
        return Error(std::string(kHandshakeFailed) + "orvel: certificate changed");
    }

    void noteTried(const char* method) {
        // A method is listed once, so the key and the agent share a single "publickey" entry. The
        // list is not emptied between attempts.
        if (std::find(tried_.begin(), tried_.end(), method) == tried_.end()) tried_.push_back(method);
    }

    // Runs an auth step to its end; SSH_AUTH_ERROR with the library's text becomes an error.
    std::optional<Error> authStep(int& result, const std::function<int()>& step) {
        // Denied, partial and further-questions answers are not errors here: they come back
        // through `result` for the caller to judge. On a time-out `result` keeps its old value.
        const auto rc = drive(step, SSH_AUTH_AGAIN, SSH_AUTH_ERROR);
        if (!rc) return timedOut();
        result = *rc;
        if (result == SSH_AUTH_ERROR) return libraryError();
        return std::nullopt;
    }

    std::optional<Error> signIn() {
        int rc = SSH_AUTH_DENIED;
        noteTried("none");
        // The "none" request comes first because the server's refusal of it carries the list of
        // methods that userauth_list reads below. A server that asks for no credential accepts it,
        // and the sign-in ends here.
        if (auto e = authStep(rc, [this] { return lssh().userauth_none(session_, nullptr); })) return e;
        if (rc == SSH_AUTH_SUCCESS) return std::nullopt;

        const std::string& agentPath = agentPath_;
        // A stored password can answer prompts as well, so either that or a handler makes this
        // method worth trying.
        const bool kbdint = !r_.password.empty() || hasInteractiveHandler();
        enum Method { PublicKey, Agent, Password, Interactive };
        for (Method m : {PublicKey, Agent, Password, Interactive}) {
            // Asked again for each method, because a server that accepted one as a partial success
            // may then offer a different set.
            const int offered = lssh().userauth_list(session_, nullptr);
            std::optional<Error> e;
            switch (m) {
            case PublicKey:
                // Here `continue` moves on to the next method of the loop and skips the checks
                // after the switch, where rc would still hold the result of an earlier step.
                if (!key_ || !(offered & SSH_AUTH_METHOD_PUBLICKEY)) continue;
                noteTried("publickey");
                tracker_.last = "key";
                e = authStep(rc, [this] { return lssh().userauth_publickey(session_, nullptr, key_.get()); });
                break;
            case Agent: {
                if (agentPath.empty() || !(offered & SSH_AUTH_METHOD_PUBLICKEY)) continue;
                if (!agentConnected_) {
                    // Set before the outcome is known: this flag means the agent was tried, while
                    // agentReady_ means the session has its socket.
                    agentConnected_ = true;
                    const int fd = connectAgent(agentPath);
                    if (fd < 0) continue;
                    // Until libssh accepts the descriptor it is still ours to close; afterwards
                    // the session frees it.
                    if (lssh().set_agent_socket(session_, fd) != SSH_OK) {
                        ::close(fd);
                        continue;
                    }
                    agentReady_ = true;
                }
                if (!agentReady_) continue;
                noteTried("publickey");
                // The agent may ask the person to confirm: its time does not count, only the
                // waits for the server do.
                e = authStep(rc, [this] {
                    auto resume = clock_.pause();
                    const int r = lssh().userauth_agent(session_, nullptr);
                    // Called right after the signing call, so the waits that drive makes between
                    // calls are counted again.
                    resume();
                    return r;
                });
                break;
            }
            case Password:
                if (r_.password.empty() || !(offered & SSH_AUTH_METHOD_PASSWORD)) continue;
                noteTried("password");
                tracker_.last = "password";
                clock_.noteCredential();
                e = authStep(rc, [this] { return lssh().userauth_password(session_, nullptr, r_.password.c_str()); });
                break;
            case Interactive:
                if (!kbdint || !(offered & SSH_AUTH_METHOD_INTERACTIVE)) continue;
                noteTried("keyboard-interactive");
                e = interactive(rc);
                break;
            }
            // A lost connection or a time-out ends the sign-in at once, while a refusal or a
            // partial success goes on to the next method.
            if (e) return e;
            if (rc == SSH_AUTH_SUCCESS) return std::nullopt;
        }
        // With only a password tried, the text lists [none password]. sshDial and sshFailureReason
        // both search for "unable to authenticate", so that phrase must stay.
        return Error(std::string(kHandshakeFailed) + "ssh: unable to authenticate, attempted methods [" +
                     joinNames(tried_, " ") + "], no supported methods remain");
    }

    std::optional<Error> interactive(int& rc) {
        // libssh drops a request of more questions than it takes and waits on for one that never
        // comes; seen at once, it ends the sign-in with a reason instead of the time-out.
        bool tooMany = false;
        const auto step = [this, &tooMany] {
            const int r = lssh().userauth_kbdint(session_, nullptr, nullptr);
            const char* why = r == SSH_AUTH_AGAIN ? lssh().get_error(session_) : nullptr;
            if (why && std::strstr(why, "Too much prompts")) {
                tooMany = true;
                // Returning an error code ends drive's loop. authStep then builds an error from
                // the library's text, which `failed` replaces with the clearer one.
                return int(SSH_AUTH_ERROR);
            }
            return r;
        };
        const auto failed = [&tooMany](Error e) {
            if (!tooMany) return e;
            return Error(std::string(kHandshakeFailed) +
                         "The server asked for more sign-in answers than Orvel accepts");
        };
        if (auto e = authStep(rc, step)) return failed(*e);
        // Each SSH_AUTH_INFO is one round of questions, and a server may send several. The loop
        // ends with the verdict in rc, which signIn judges.
        while (rc == SSH_AUTH_INFO) {
            tracker_.last = "keyboard-interactive";
            Challenge c;
            const char* name = lssh().userauth_kbdint_getname(session_);
            const char* instruction = lssh().userauth_kbdint_getinstruction(session_);
            c.name = name ? name : "";
            c.instruction = instruction ? instruction : "";
            // A negative count is an error answer and is treated as no questions. A round without
            // questions is valid: the step below still has to run to send the empty reply.
            const int n = std::max(0, lssh().userauth_kbdint_getnprompts(session_));
            for (int i = 0; i < n; ++i) {
                char echo = 0;
                const char* p = lssh().userauth_kbdint_getprompt(session_, static_cast<unsigned>(i), &echo);
                c.prompts.emplace_back(p ? p : "");
                c.echo.push_back(echo != 0);
            }
            auto answers = answerer_.answer(c);
            if (!answers) return Error(std::string(kHandshakeFailed) + answers.error().message());
            for (size_t i = 0; i < answers.value().size(); ++i)
                if (lssh().userauth_kbdint_setanswer(session_, static_cast<unsigned>(i), answers.value()[i].c_str()) <
                    0)
                    return libraryError();
            if (auto e = authStep(rc, step)) return failed(*e);
        }
        return std::nullopt;
    }

    const DialRequest& r_;
    const HostKeyPins& pins_;
    Key key_;
    AuthTracker& tracker_;
    // Declared before answerer_, which is given the clock at construction; members are initialised
    // in the order of declaration.
    HandshakeClock clock_;
    InteractiveAnswerer answerer_;
    TcpConnection conn_;
    ssh_session session_ = nullptr;
    std::vector<std::string> tried_;
    const std::string agentPath_;
    bool agentConnected_ = false;
    bool agentReady_ = false;
};

}  // namespace

// The method last tried wins. Otherwise an available agent is named unless a key is configured. A
// dial that fails before sign-in with a password set and no agent passes both tests and reports
// "password"; a success there means the server asked for nothing, hence "none".
std::string AuthTracker::report(bool success) const {
    if (!last.empty()) return last;
    if (agent && configured != "key") return "agent";
    if (success) return "none";
    return configured.empty() ? "none" : configured;
}

std::string trailingCertificateLine(std::string_view keyPEM) {
    // The blank at the end of the mark requires the type name to be followed by more text, as in a
    // real certificate line.
    for (const auto line : linesAfterKey(keyPEM))
        if (line.find("-cert-v01@openssh.com ") != std::string_view::npos) return std::string(line);
    return {};
}

Result<Key> parsePrivateKeyWithCertificate(std::string_view keyPEM, const std::string& passphrase) {
    const std::string own(keyPart(keyPEM));
    ssh_key raw = nullptr;
    // An empty passphrase is passed as null, and no callback is given, so an encrypted key without
    // its passphrase fails here instead of asking on a terminal.
    if (lssh().pki_import_privkey_base64(own.c_str(), passphrase.empty() ? nullptr : passphrase.c_str(), nullptr,
                                         nullptr, &raw) != SSH_OK ||
        !raw)
        return keyError("the private key could not be read (not a key, or a wrong or missing passphrase)");
    Key key(raw, KeyFree());
    const std::string certLine = trailingCertificateLine(keyPEM);
    if (certLine.empty()) {
        // A plain public key where a certificate would go is a mistake worth saying.
        for (const auto line : linesAfterKey(keyPEM)) {
            if (line.empty()) continue;
            const auto f = fields(line);
            if (f.size() >= 2 && blobTypeName(f[1]))
                return keyError("the line after the key is a public key, not a certificate");
            // Only the first line with text is judged; other text after the key is let through.
            break;
        }
        return key;
    }
    const auto f = fields(certLine);
    // The type inside the blob decides, not the word in front of it, so a plain public key
    // labelled as a certificate is still caught below.
    const auto blobType = f.size() >= 2 ? blobTypeName(f[1]) : std::nullopt;
    if (!blobType) return keyError("certificate after the key: the certificate line could not be read");
    if (!endsWith(*blobType, "-cert-v01@openssh.com"))
        return keyError("the line after the key is a public key, not a certificate");
    ssh_key cert = nullptr;
    if (lssh().pki_import_cert_base64(f[1].c_str(), lssh().key_type_from_name(f[0].c_str()), &cert) != SSH_OK || !cert)
        return keyError("certificate after the key: the certificate could not be read");
    KeyPtr certKey(cert);
    // libssh refuses the copy when the certificate was issued for another key, so the mistake
    // shows up before any connection is made.
    if (lssh().pki_copy_cert_to_privkey(certKey.get(), key.get()) != SSH_OK)
        return keyError("certificate after the key: the certificate does not belong to this key");
    return key;
}

DialResult sshDial(const DialRequest& r) {
    DialResult out;
    if (!sshLibrary()) {
        out.error = sshLibrary().error();
        return out;
    }
    // Types learned from earlier dials narrow the first offer to algorithms that can yield the
    // pinned key.
    const HostKeyPins pins = parsePinSpec(r.pinSpec).withLearnedTypes();
    AuthTracker tracker;
    tracker.configured = !r.keyPEM.empty() ? "key" : (!r.password.empty() ? "password" : "");
    Key key;
    if (!r.keyPEM.empty()) {
        auto parsed = parsePrivateKeyWithCertificate(r.keyPEM, r.passphrase);
        if (!parsed) {
            out.error = parsed.error();
            return out;
        }
        key = parsed.value();
    }
    Dialer dialer(r, pins, key, tracker);
    std::vector<std::string> hostKeys = hostKeyAlgorithms(pins.types);
    std::optional<HostKeyOutcome> firstWithKey;
    std::string lastRemote;
    std::string lastVersion;
    bool lastGotBytes = false;
    HostKeyOutcome outcome;
    Error lastError("ssh: no attempt was made");
    // Suppose a pin has no known type and the server shows an Ed25519 key, then an ECDSA key, and
    // neither matches. Each family is dropped in turn, and if the third connection shows the
    // pinned RSA key, the dial succeeds with attempts = 3.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        outcome = HostKeyOutcome{};
        tracker.last.clear();
        Attempt a = dialer.run(hostKeys, outcome);
        out.outcome.attempts = attempt;
        if (!outcome.remote.empty()) lastRemote = outcome.remote;
        // A later attempt that brings no version does not erase what an earlier one saw: if the
        // first got a version line and the second was refused, the first one's version is
        // reported.
        if (!a.version.empty() || !lastGotBytes) {
            lastVersion = a.version;
            lastGotBytes = a.gotBytes;
        }
        if (!a.error) {
            auto client = std::make_shared<SshClient>(a.session, a.libsshFd, a.conn, a.version);
            // The client owns the session and both descriptors now, so they are blanked here;
            // otherwise the Attempt's destructor would free them under the client.
            a.session = nullptr;
            a.libsshFd = -1;
            a.conn.fd = -1;
            startKeepalive(client);
            // Done only after a success, so a refused key does not teach a type. The next dial
            // with this pin gets it through withLearnedTypes.
            rememberPinType(outcome.hex, outcome.type);
            outcome.serverVersion = a.version;
            outcome.gotBytes = true;
            outcome.auth = tracker.report(true);
            outcome.attempts = attempt;
            // libssh names no negotiated host-key algorithm: the first one offered that fits the
            // key (exact for ed25519 and ECDSA).
            const auto fits = algorithmsForKeyType(outcome.type);
            for (const auto& name : hostKeys)
                if (std::find(fits.begin(), fits.end(), name) != fits.end()) {
                    outcome.hostKeyAlgorithm = name;
                    break;
                }
            out.client = std::move(client);
            out.outcome = outcome;
            return out;
        }
        lastError = *a.error;
        if (!firstWithKey && !outcome.hex.empty()) firstWithKey = outcome;
        const bool noCommon = lastError.message().find("no common algorithm") != std::string::npos;
        // The types behind the narrowed offer may no longer suit the server, so the full default
        // list gets one try.
        if (noCommon && !pins.types.empty() && attempt == 1) {
            hostKeys = defaultHostKeyAlgorithms();
            continue;
        }
        // This walk is for pins of unknown type only. When the types are known the offer was
        // already aimed at the pinned key, and a mismatch is final.
        if (outcome.kind == ErrorKind::CertificateChanged && pins.types.empty()) {
            hostKeys = withoutFamily(hostKeys, hostKeyFamily(outcome.type));
            // With no family left there is nothing to offer, and the loop ends with the last
            // refusal.
            if (!hostKeys.empty()) continue;
        }
        break;
    }
    const int attempts = out.outcome.attempts;
    HostKeyOutcome reported = outcome;
    // The walk through the families often ends in "no common algorithm", which would hide the real
    // finding, so the first key seen is reported instead. A network failure on a later attempt
    // matches neither test and is reported as itself.
    if (firstWithKey && (outcome.kind || lastError.message().find("no common algorithm") != std::string::npos))
        reported = *firstWithKey;
    if (reported.remote.empty()) reported.remote = lastRemote;
    reported.serverVersion = lastVersion;
    reported.gotBytes = lastGotBytes;
    reported.auth = tracker.report(false);
    reported.attempts = attempts;
    // Answers typed at a keyboard-interactive prompt were a password the server refused: that
    // credential had something to offer, so the failure is not the agent's.
    if (!reported.kind && r.keyPEM.empty() && r.password.empty() && tracker.last != "keyboard-interactive" &&
        lastError.message().find("unable to authenticate") != std::string::npos)
        lastError = lastError.wrapped("no key or password on the credential");
    // The error takes the kind of the reported outcome, so a rejected host key stays recognisable
    // even when the last attempt's text speaks of algorithms.
    if (reported.kind) lastError.setKind(*reported.kind);
    out.outcome = reported;
    out.error = lastError;
    return out;
}

}  // namespace qx::ssh
