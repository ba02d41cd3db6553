/*
 * Loads libssh at run time and hands the rest of the core a table of pointers to its functions.
 * sshLibrary() runs the steps in order: it takes the file from the shared library name, lets
 * resolveSsh() fill the table, then turns libssh's own memory copies and socket calls to ours. A
 * failed load comes back from it as an ordinary error a caller can report. lssh() reads the same
 * result but treats a failure as a fault, so code that may be first to need libssh has to ask
 * sshLibrary() before it.
 */
#include "ssh/ssh_library.h"

#include "copies.h"
#include "guard.h"
#include "library_loader.h"
#include "ssh/socket_read_ahead.h"

namespace qx {

namespace {

// One name for the whole process, made at first use, so the name the loader reads is the one
// setSshLibraryForTesting() writes. The 4 is libssh's ABI number; a library installed only under
// another number is not found by this name.
LibraryName& sshLibraryName() {
    static LibraryName name("libssh.so.4");
    return name;
}

// Fills the table one field per symbol. The compiler checks neither the strings nor whether the
// list is complete: a wrong string puts a function behind a pointer of another signature, and a
// field of SshApi without a line here stays null until somebody calls it. A new libssh call
// therefore needs both the field and its line.
void resolveSsh(LibraryLoader& library, SshApi& a) {
    library.resolve(a.channel_change_pty_size, "ssh_channel_change_pty_size");
    library.resolve(a.channel_close, "ssh_channel_close");
    library.resolve(a.channel_free, "ssh_channel_free");
    library.resolve(a.channel_is_closed, "ssh_channel_is_closed");
    library.resolve(a.channel_is_eof, "ssh_channel_is_eof");
    library.resolve(a.channel_new, "ssh_channel_new");
    library.resolve(a.channel_open_forward, "ssh_channel_open_forward");
    library.resolve(a.channel_open_session, "ssh_channel_open_session");
    library.resolve(a.channel_poll, "ssh_channel_poll");
    library.resolve(a.channel_read_nonblocking, "ssh_channel_read_nonblocking");
    library.resolve(a.channel_read_timeout, "ssh_channel_read_timeout");
    library.resolve(a.channel_request_env, "ssh_channel_request_env");
    library.resolve(a.channel_request_exec, "ssh_channel_request_exec");
    library.resolve(a.channel_request_pty_size, "ssh_channel_request_pty_size");
    library.resolve(a.channel_request_send_signal, "ssh_channel_request_send_signal");
    library.resolve(a.channel_request_shell, "ssh_channel_request_shell");
    library.resolve(a.channel_request_subsystem, "ssh_channel_request_subsystem");
    library.resolve(a.channel_send_eof, "ssh_channel_send_eof");
    library.resolve(a.channel_window_size, "ssh_channel_window_size");
    library.resolve(a.channel_write, "ssh_channel_write");
    // Frees the hash that get_publickey_hash allocates; the memory is libssh's, so it goes back
    // through libssh.
    library.resolve(a.clean_pubkey_hash, "ssh_clean_pubkey_hash");
    library.resolve(a.connect, "ssh_connect");
    library.resolve(a.disconnect, "ssh_disconnect");
    library.resolve(a.event_add_session, "ssh_event_add_session");
    library.resolve(a.event_dopoll, "ssh_event_dopoll");
    library.resolve(a.event_free, "ssh_event_free");
    library.resolve(a.event_new, "ssh_event_new");
    library.resolve(a.free, "ssh_free");
    library.resolve(a.get_cipher_in, "ssh_get_cipher_in");
    library.resolve(a.get_error, "ssh_get_error");
    library.resolve(a.get_kex_algo, "ssh_get_kex_algo");
    library.resolve(a.get_poll_flags, "ssh_get_poll_flags");
    library.resolve(a.get_publickey_hash, "ssh_get_publickey_hash");
    library.resolve(a.get_server_publickey, "ssh_get_server_publickey");
    library.resolve(a.get_serverbanner, "ssh_get_serverbanner");
    library.resolve(a.get_status, "ssh_get_status");
    library.resolve(a.is_connected, "ssh_is_connected");
    library.resolve(a.key_free, "ssh_key_free");
    library.resolve(a.key_type, "ssh_key_type");
    library.resolve(a.key_type_from_name, "ssh_key_type_from_name");
    library.resolve(a.key_type_to_char, "ssh_key_type_to_char");
    // Fields drop the ssh_ prefix, but "new" is a C++ keyword, hence the longer name.
    library.resolve(a.new_session, "ssh_new");
    library.resolve(a.options_set, "ssh_options_set");
    library.resolve(a.pki_copy_cert_to_privkey, "ssh_pki_copy_cert_to_privkey");
    library.resolve(a.pki_import_cert_base64, "ssh_pki_import_cert_base64");
    library.resolve(a.pki_import_privkey_base64, "ssh_pki_import_privkey_base64");
    library.resolve(a.remove_channel_callbacks, "ssh_remove_channel_callbacks");
    library.resolve(a.send_keepalive, "ssh_send_keepalive");
    library.resolve(a.set_agent_socket, "ssh_set_agent_socket");
    library.resolve(a.set_blocking, "ssh_set_blocking");
    // libssh keeps the pointer to the callbacks structure, not a copy, so the structure has to
    // live until remove_channel_callbacks or the end of the channel.
    library.resolve(a.set_channel_callbacks, "ssh_set_channel_callbacks");
    library.resolve(a.set_counters, "ssh_set_counters");
    library.resolve(a.userauth_agent, "ssh_userauth_agent");
    library.resolve(a.userauth_kbdint, "ssh_userauth_kbdint");
    library.resolve(a.userauth_kbdint_getinstruction, "ssh_userauth_kbdint_getinstruction");
    library.resolve(a.userauth_kbdint_getname, "ssh_userauth_kbdint_getname");
    library.resolve(a.userauth_kbdint_getnprompts, "ssh_userauth_kbdint_getnprompts");
    library.resolve(a.userauth_kbdint_getprompt, "ssh_userauth_kbdint_getprompt");
    library.resolve(a.userauth_kbdint_setanswer, "ssh_userauth_kbdint_setanswer");
    library.resolve(a.userauth_list, "ssh_userauth_list");
    library.resolve(a.userauth_none, "ssh_userauth_none");
    library.resolve(a.userauth_password, "ssh_userauth_password");
    library.resolve(a.userauth_publickey, "ssh_userauth_publickey");
}

}  // namespace

const Result<const SshApi*>& sshLibrary() {
    // Every byte a session carries is copied inside libssh two or three times, in pieces whose
    // alignment the socket decides: those copies go through ours. Its socket reads go through
    // ours too, which read a session's socket in larger pieces.
    return loadLibraryOnce<SshApi>([] { return libraryFile("libssh", sshLibraryName().get()); }, resolveSsh,
                                   [](LibraryLoader& library, SshApi&) -> std::optional<Error> {
                                       bindLibraryCopies(library.handle());
                                       // The number of bound slots is not looked at, and the step
                                       // reports no error either way. Where no slot was bound,
                                       // libssh goes on reading its sockets itself and nothing
                                       // ever waits in a read-ahead buffer.
                                       ssh::bindSocketReads(library.handle());
                                       return {};
                                   });
}

const SshApi& lssh() {
    const auto& loaded = sshLibrary();
    // The message is chosen by the same test because error() has a meaning only for a failed load.
    QX_CHECK(loaded.ok(), loaded.ok() ? "" : loaded.error().message().c_str());
    return *loaded.value();
}

void setSshLibraryForTesting(std::string name) { sshLibraryName().set(std::move(name)); }

}  // namespace qx
