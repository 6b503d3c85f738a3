// The libssh functions conn.cpp calls, each forwarding to the real one in
// libssh.so.4 once it is open; without it they fail as libssh's own errors do.
#include <libssh/libssh.h>
#include <libssh/server.h>  // ssh_send_keepalive

#include "remote/lazy_libs.h"

// Headers older than 0.8.0 are refused at build time, so the declarations the forwarders repeat
// come from a version this build accepts as matching libssh.so.4.
static_assert(LIBSSH_VERSION_INT >= SSH_VERSION_INT(0, 8, 0), "the headers are not those of libssh.so.4");

using remote::detail::libssh;

extern "C" {

// This one is written by hand rather than with DUET_LAZY_FUNCTION. When libssh cannot be had there
// is no library error to read, so the loader's own message is returned, and callers learn why the
// library did not open through the same call they use for libssh errors.
const char* ssh_get_error(void* error) {
  // The symbol is looked up once, on the first call, and kept in a function-local static, so a
  // null result stays null for every later call.
  static const auto real = reinterpret_cast<decltype(&::ssh_get_error)>(libssh.Symbol("ssh_get_error"));
  if (!real) return libssh.Error().c_str();
  // error is passed through unchanged; libssh takes a session or a bind as void* here.
  return real(error);
}

// The fallbacks follow libssh's own failure values: nullptr for the constructors, SSH_ERROR or
// SSH_AUTH_ERROR for most int calls, and SSH_INVALID_SOCKET for ssh_get_fd. ssh_is_connected and
// ssh_channel_is_open return 0, and ssh_channel_is_eof returns 1, so without the library a session
// reads as not connected and a channel as closed and at end of file. ssh_userauth_kbdint_setanswer
// and ssh_channel_get_exit_status return -1.
DUET_LAZY_FUNCTION(libssh, nullptr, ssh_session, ssh_new, (), ())
DUET_LAZY_FUNCTION(libssh, , void, ssh_free, (ssh_session s), (s))
DUET_LAZY_FUNCTION(libssh, SSH_ERROR, int, ssh_options_set,
                   (ssh_session s, enum ssh_options_e type, const void* value), (s, type, value))
DUET_LAZY_FUNCTION(libssh, SSH_ERROR, int, ssh_connect, (ssh_session s), (s))
DUET_LAZY_FUNCTION(libssh, , void, ssh_disconnect, (ssh_session s), (s))
DUET_LAZY_FUNCTION(libssh, 0, int, ssh_is_connected, (ssh_session s), (s))
DUET_LAZY_FUNCTION(libssh, SSH_INVALID_SOCKET, socket_t, ssh_get_fd, (ssh_session s), (s))
DUET_LAZY_FUNCTION(libssh, SSH_ERROR, int, ssh_set_agent_socket, (ssh_session s, socket_t fd), (s, fd))
DUET_LAZY_FUNCTION(libssh, SSH_ERROR, int, ssh_send_keepalive, (ssh_session s), (s))
DUET_LAZY_FUNCTION(libssh, SSH_ERROR, int, ssh_get_server_publickey, (ssh_session s, ssh_key* key), (s, key))

DUET_LAZY_FUNCTION(libssh, SSH_AUTH_ERROR, int, ssh_userauth_none, (ssh_session s, const char* user), (s, user))
DUET_LAZY_FUNCTION(libssh, SSH_AUTH_ERROR, int, ssh_userauth_agent, (ssh_session s, const char* user), (s, user))
DUET_LAZY_FUNCTION(libssh, SSH_AUTH_ERROR, int, ssh_userauth_password,
                   (ssh_session s, const char* user, const char* password), (s, user, password))
DUET_LAZY_FUNCTION(libssh, SSH_AUTH_ERROR, int, ssh_userauth_publickey,
                   (ssh_session s, const char* user, const ssh_key key), (s, user, key))
DUET_LAZY_FUNCTION(libssh, SSH_AUTH_ERROR, int, ssh_userauth_try_publickey,
                   (ssh_session s, const char* user, const ssh_key key), (s, user, key))
DUET_LAZY_FUNCTION(libssh, SSH_AUTH_ERROR, int, ssh_userauth_kbdint,
                   (ssh_session s, const char* user, const char* submethods), (s, user, submethods))
DUET_LAZY_FUNCTION(libssh, SSH_ERROR, int, ssh_userauth_kbdint_getnprompts, (ssh_session s), (s))
DUET_LAZY_FUNCTION(libssh, -1, int, ssh_userauth_kbdint_setanswer, (ssh_session s, unsigned int i, const char* answer),
                   (s, i, answer))

DUET_LAZY_FUNCTION(libssh, nullptr, ssh_channel, ssh_channel_new, (ssh_session s), (s))
DUET_LAZY_FUNCTION(libssh, , void, ssh_channel_free, (ssh_channel c), (c))
DUET_LAZY_FUNCTION(libssh, SSH_ERROR, int, ssh_channel_open_session, (ssh_channel c), (c))
DUET_LAZY_FUNCTION(libssh, SSH_ERROR, int, ssh_channel_open_forward,
                   (ssh_channel c, const char* remoteHost, int remotePort, const char* sourceHost, int localPort),
                   (c, remoteHost, remotePort, sourceHost, localPort))
DUET_LAZY_FUNCTION(libssh, SSH_ERROR, int, ssh_channel_request_exec, (ssh_channel c, const char* cmd), (c, cmd))
DUET_LAZY_FUNCTION(libssh, SSH_ERROR, int, ssh_channel_request_subsystem, (ssh_channel c, const char* name), (c, name))
DUET_LAZY_FUNCTION(libssh, SSH_ERROR, int, ssh_channel_read_timeout,
                   (ssh_channel c, void* dest, uint32_t n, int isStderr, int timeoutMs),
                   (c, dest, n, isStderr, timeoutMs))
DUET_LAZY_FUNCTION(libssh, SSH_ERROR, int, ssh_channel_read_nonblocking,
                   (ssh_channel c, void* dest, uint32_t n, int isStderr), (c, dest, n, isStderr))
DUET_LAZY_FUNCTION(libssh, SSH_ERROR, int, ssh_channel_write, (ssh_channel c, const void* data, uint32_t n),
                   (c, data, n))
DUET_LAZY_FUNCTION(libssh, SSH_ERROR, int, ssh_channel_send_eof, (ssh_channel c), (c))
DUET_LAZY_FUNCTION(libssh, SSH_ERROR, int, ssh_channel_close, (ssh_channel c), (c))
DUET_LAZY_FUNCTION(libssh, 1, int, ssh_channel_is_eof, (ssh_channel c), (c))
DUET_LAZY_FUNCTION(libssh, 0, int, ssh_channel_is_open, (ssh_channel c), (c))
DUET_LAZY_FUNCTION(libssh, -1, int, ssh_channel_get_exit_status, (ssh_channel c), (c))

DUET_LAZY_FUNCTION(libssh, , void, ssh_key_free, (ssh_key key), (key))
DUET_LAZY_FUNCTION(libssh, SSH_ERROR, int, ssh_pki_import_privkey_base64,
                   (const char* b64, const char* passphrase, ssh_auth_callback ask, void* askData, ssh_key* key),
                   (b64, passphrase, ask, askData, key))
DUET_LAZY_FUNCTION(libssh, SSH_ERROR, int, ssh_pki_import_pubkey_file, (const char* file, ssh_key* key), (file, key))
DUET_LAZY_FUNCTION(libssh, SSH_ERROR, int, ssh_pki_export_privkey_to_pubkey, (const ssh_key priv, ssh_key* pub),
                   (priv, pub))
DUET_LAZY_FUNCTION(libssh, SSH_ERROR, int, ssh_pki_export_pubkey_base64, (const ssh_key key, char** b64), (key, b64))
DUET_LAZY_FUNCTION(libssh, SSH_ERROR, int, ssh_get_publickey_hash,
                   (const ssh_key key, enum ssh_publickey_hash_type type, unsigned char** hash, size_t* len),
                   (key, type, hash, len))
DUET_LAZY_FUNCTION(libssh, nullptr, char*, ssh_get_fingerprint_hash,
                   (enum ssh_publickey_hash_type type, unsigned char* hash, size_t len), (type, hash, len))
DUET_LAZY_FUNCTION(libssh, , void, ssh_clean_pubkey_hash, (unsigned char** hash), (hash))
DUET_LAZY_FUNCTION(libssh, , void, ssh_string_free_char, (char* s), (s))

}  // extern "C"
