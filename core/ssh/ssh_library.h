#pragma once

// libssh and the Kerberos libraries under it load with the first SSH connection (a terminal, a
// command, a tunnel, SFTP), not with the app: its calls are resolved from the loaded library into
// this table.

#include "errors.h"

#include <libssh/libssh.h>
#include <libssh/callbacks.h>
#include <libssh/server.h>  // ssh_send_keepalive is declared here, but serves clients too

#include <string>

namespace qx {

struct SshApi {
    decltype(&::ssh_channel_change_pty_size) channel_change_pty_size = nullptr;
    decltype(&::ssh_channel_close) channel_close = nullptr;
    decltype(&::ssh_channel_free) channel_free = nullptr;
    decltype(&::ssh_channel_is_closed) channel_is_closed = nullptr;
    decltype(&::ssh_channel_is_eof) channel_is_eof = nullptr;
    decltype(&::ssh_channel_new) channel_new = nullptr;
    decltype(&::ssh_channel_open_forward) channel_open_forward = nullptr;
    decltype(&::ssh_channel_open_session) channel_open_session = nullptr;
    decltype(&::ssh_channel_poll) channel_poll = nullptr;
    decltype(&::ssh_channel_read_nonblocking) channel_read_nonblocking = nullptr;
    decltype(&::ssh_channel_read_timeout) channel_read_timeout = nullptr;
    decltype(&::ssh_channel_request_env) channel_request_env = nullptr;
    decltype(&::ssh_channel_request_exec) channel_request_exec = nullptr;
    decltype(&::ssh_channel_request_pty_size) channel_request_pty_size = nullptr;
    decltype(&::ssh_channel_request_send_signal) channel_request_send_signal = nullptr;
    decltype(&::ssh_channel_request_shell) channel_request_shell = nullptr;
    decltype(&::ssh_channel_request_subsystem) channel_request_subsystem = nullptr;
    decltype(&::ssh_channel_send_eof) channel_send_eof = nullptr;
    decltype(&::ssh_channel_window_size) channel_window_size = nullptr;
    decltype(&::ssh_channel_write) channel_write = nullptr;
    decltype(&::ssh_clean_pubkey_hash) clean_pubkey_hash = nullptr;
    decltype(&::ssh_connect) connect = nullptr;
    decltype(&::ssh_disconnect) disconnect = nullptr;
    decltype(&::ssh_event_add_session) event_add_session = nullptr;
    decltype(&::ssh_event_dopoll) event_dopoll = nullptr;
    decltype(&::ssh_event_free) event_free = nullptr;
    decltype(&::ssh_event_new) event_new = nullptr;
    decltype(&::ssh_free) free = nullptr;
    decltype(&::ssh_get_cipher_in) get_cipher_in = nullptr;
    decltype(&::ssh_get_error) get_error = nullptr;
    decltype(&::ssh_get_kex_algo) get_kex_algo = nullptr;
    decltype(&::ssh_get_poll_flags) get_poll_flags = nullptr;
    decltype(&::ssh_get_publickey_hash) get_publickey_hash = nullptr;
    decltype(&::ssh_get_server_publickey) get_server_publickey = nullptr;
    decltype(&::ssh_get_serverbanner) get_serverbanner = nullptr;
    decltype(&::ssh_get_status) get_status = nullptr;
    decltype(&::ssh_is_connected) is_connected = nullptr;
    decltype(&::ssh_key_free) key_free = nullptr;
    decltype(&::ssh_key_type) key_type = nullptr;
    decltype(&::ssh_key_type_from_name) key_type_from_name = nullptr;
    decltype(&::ssh_key_type_to_char) key_type_to_char = nullptr;
    decltype(&::ssh_new) new_session = nullptr;
    decltype(&::ssh_options_set) options_set = nullptr;
    decltype(&::ssh_pki_copy_cert_to_privkey) pki_copy_cert_to_privkey = nullptr;
    decltype(&::ssh_pki_import_cert_base64) pki_import_cert_base64 = nullptr;
    decltype(&::ssh_pki_import_privkey_base64) pki_import_privkey_base64 = nullptr;
    decltype(&::ssh_remove_channel_callbacks) remove_channel_callbacks = nullptr;
    decltype(&::ssh_send_keepalive) send_keepalive = nullptr;
    decltype(&::ssh_set_agent_socket) set_agent_socket = nullptr;
    decltype(&::ssh_set_blocking) set_blocking = nullptr;
    decltype(&::ssh_set_channel_callbacks) set_channel_callbacks = nullptr;
    decltype(&::ssh_set_counters) set_counters = nullptr;
    decltype(&::ssh_userauth_agent) userauth_agent = nullptr;
    decltype(&::ssh_userauth_kbdint) userauth_kbdint = nullptr;
    decltype(&::ssh_userauth_kbdint_getinstruction) userauth_kbdint_getinstruction = nullptr;
    decltype(&::ssh_userauth_kbdint_getname) userauth_kbdint_getname = nullptr;
    decltype(&::ssh_userauth_kbdint_getnprompts) userauth_kbdint_getnprompts = nullptr;
    decltype(&::ssh_userauth_kbdint_getprompt) userauth_kbdint_getprompt = nullptr;
    decltype(&::ssh_userauth_kbdint_setanswer) userauth_kbdint_setanswer = nullptr;
    decltype(&::ssh_userauth_list) userauth_list = nullptr;
    decltype(&::ssh_userauth_none) userauth_none = nullptr;
    decltype(&::ssh_userauth_password) userauth_password = nullptr;
    decltype(&::ssh_userauth_publickey) userauth_publickey = nullptr;
};

// The loaded library, or why it could not be loaded (the message names it). The first call loads
// it; every SSH connection asks before its first libssh call.
const Result<const SshApi*>& sshLibrary();

// A call of the loaded library; reached only after sshLibrary() answered with the table (every
// dial asks first). A call without it is a fault the guard turns into a failure.
const SshApi& lssh();

// The name libssh is loaded by, for tests of a machine without it: takes effect when set before
// the process's first SSH connection. Not exported from the core's shared library.
void setSshLibraryForTesting(std::string name);

}  // namespace qx
