// The OpenSSL functions crypto.cpp calls, each forwarding to the real one in
// libcrypto.so.3 once it is open; without it they fail as OpenSSL's own do.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/opensslv.h>

#include "remote/lazy_libs.h"

// The forwarders repeat the declarations of these headers, so the build stops when the headers are
// not of major version 3, the version of the library that is opened.
static_assert(OPENSSL_VERSION_MAJOR == 3, "the headers are not those of libcrypto.so.3");

using remote::detail::libcrypto;

extern "C" {

// Each entry gives the library, the value returned when the function cannot be had, the return
// type, the OpenSSL name, the parameter list and the arguments passed on. Because these are
// defined with C linkage under OpenSSL's own names, crypto.cpp calls them as it would the linked
// library. The fallbacks follow OpenSSL's own failure values: nullptr for the functions that
// return pointers, 0 for the int functions, and nothing for the void free functions, where the
// call is simply skipped.
DUET_LAZY_FUNCTION(libcrypto, nullptr, const EVP_MD*, EVP_sha1, (), ())
DUET_LAZY_FUNCTION(libcrypto, nullptr, unsigned char*, HMAC,
                   (const EVP_MD* md, const void* key, int keyLen, const unsigned char* data, size_t dataLen,
                    unsigned char* out, unsigned int* outLen),
                   (md, key, keyLen, data, dataLen, out, outLen))

DUET_LAZY_FUNCTION(libcrypto, nullptr, const EVP_CIPHER*, EVP_aes_256_gcm, (), ())
DUET_LAZY_FUNCTION(libcrypto, nullptr, EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (), ())
DUET_LAZY_FUNCTION(libcrypto, , void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX* c), (c))
DUET_LAZY_FUNCTION(libcrypto, 0, int, EVP_CIPHER_CTX_ctrl, (EVP_CIPHER_CTX* c, int type, int arg, void* ptr),
                   (c, type, arg, ptr))
DUET_LAZY_FUNCTION(libcrypto, 0, int, EVP_EncryptInit_ex,
                   (EVP_CIPHER_CTX* c, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                    const unsigned char* iv),
                   (c, cipher, impl, key, iv))
DUET_LAZY_FUNCTION(libcrypto, 0, int, EVP_EncryptUpdate,
                   (EVP_CIPHER_CTX* c, unsigned char* out, int* outLen, const unsigned char* in, int inLen),
                   (c, out, outLen, in, inLen))
DUET_LAZY_FUNCTION(libcrypto, 0, int, EVP_EncryptFinal_ex, (EVP_CIPHER_CTX* c, unsigned char* out, int* outLen),
                   (c, out, outLen))
DUET_LAZY_FUNCTION(libcrypto, 0, int, EVP_DecryptInit_ex,
                   (EVP_CIPHER_CTX* c, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                    const unsigned char* iv),
                   (c, cipher, impl, key, iv))
DUET_LAZY_FUNCTION(libcrypto, 0, int, EVP_DecryptUpdate,
                   (EVP_CIPHER_CTX* c, unsigned char* out, int* outLen, const unsigned char* in, int inLen),
                   (c, out, outLen, in, inLen))
DUET_LAZY_FUNCTION(libcrypto, 0, int, EVP_DecryptFinal_ex, (EVP_CIPHER_CTX* c, unsigned char* out, int* outLen),
                   (c, out, outLen))

DUET_LAZY_FUNCTION(libcrypto, nullptr, const EVP_MD*, EVP_sha256, (), ())
DUET_LAZY_FUNCTION(libcrypto, nullptr, EVP_MD_CTX*, EVP_MD_CTX_new, (), ())
DUET_LAZY_FUNCTION(libcrypto, , void, EVP_MD_CTX_free, (EVP_MD_CTX* c), (c))
DUET_LAZY_FUNCTION(libcrypto, 0, int, EVP_DigestInit_ex, (EVP_MD_CTX* c, const EVP_MD* md, ENGINE* impl),
                   (c, md, impl))
DUET_LAZY_FUNCTION(libcrypto, 0, int, EVP_DigestUpdate, (EVP_MD_CTX* c, const void* data, size_t len),
                   (c, data, len))
DUET_LAZY_FUNCTION(libcrypto, 0, int, EVP_DigestFinal_ex, (EVP_MD_CTX* c, unsigned char* out, unsigned int* outLen),
                   (c, out, outLen))

}  // extern "C"
