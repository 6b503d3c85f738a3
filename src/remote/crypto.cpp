/*
 * Base64 coding, HMAC-SHA1, kernel randomness, AES-256-GCM sealing and streaming SHA-256, built on
 * OpenSSL's EVP and HMAC calls. Seal takes its nonce from RandomBytes and packs nonce, ciphertext
 * and tag into one string. Open splits that string back apart and lets the final decrypt step
 * check the tag. Each cipher call makes its own context, which CtxPtr frees on every return path,
 * so calls share no state. Sha256 keeps one digest context from construction until Hex finalizes
 * it.
 */
#include "remote/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <cerrno>
#include <memory>

#include "core/format.h"
#include "remote/lazy_libs.h"

namespace remote::crypto {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// A sealed message is always 12 + 16 = 28 bytes longer than its plaintext.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// Gives a character's position in kAlphabet, or -1 for anything else, including '=' and
// whitespace.
int decodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The offset is a byte index into the whole input, not into the current four-character group.
core::Error illegal(size_t at) { return core::Errorf("illegal base64 data at input byte %d", at); }

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// A context is refused for want of memory, or of libcrypto itself.
core::Error noContext() {
  // When the lazily loaded libcrypto reports no message, the failure is taken to be an allocation
  // failure.
  const std::string& why = detail::libcrypto.Error();
  return core::Error("cipher: " + (why.empty() ? std::string("out of memory") : why));
}

core::Status checkKey(std::string_view key) {
  // AES-256 takes exactly 32 key bytes. A 16-byte key, for example, fails with "invalid key size
  // 16".
  if (key.size() != 32) return core::Fail(core::Errorf("crypto/aes: invalid key size %d", key.size()));
  return {};
}
}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  // Reserves four characters for each started group of three bytes. For 4 input bytes this is
  // (4+2)/3*4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(data[k]); };
  // Only whole triples pass this test. With 4 bytes the loop runs once, for bytes 0..2, and leaves
  // rest = 1.
  for (; i + 2 < data.size(); i += 3) {
    unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = data.size() - i;
  // One leftover byte becomes two characters plus "==". Two leftover bytes become three characters
  // plus "=".
  if (rest == 1) {
    unsigned v = byte(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

core::Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  size_t i = 0;
  while (i < text.size()) {
    // The input must be whole groups of four characters. A 6-character input fails at its end, at
    // byte 6.
    if (text.size() - i < 4) return core::Fail(illegal(text.size()));
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; k++) {
      char c = text[i + k];
      // '=' is allowed only in the third or fourth position. After a '=', any other character is
      // rejected at its own offset.
      if (c == '=' && k >= 2) {
        v[k] = 0;
        pad++;
        continue;
      }
      if (pad > 0) return core::Fail(illegal(i + k));
      v[k] = decodeChar(c);
      if (v[k] < 0) return core::Fail(illegal(i + k));
    }
    if (pad == 1 && text[i + 2] == '=') return core::Fail(illegal(i + 2));
    // A padded group must be the last group. Text that continues after one fails at the byte just
    // past it.
    if (pad > 0 && i + 4 != text.size()) return core::Fail(illegal(i + 4));
    unsigned w = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((w >> 16) & 0xff);
    // The padding count sets how many bytes the group yields: 0 gives 3, 1 gives 2, 2 gives 1.
    if (pad < 2) out += static_cast<char>((w >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(w & 0xff);
    i += 4;
  }
  return out;
}

std::string HmacSha1(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // For SHA-1, len comes back as 20, so the result is a 20-byte raw digest.
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &len);
  return std::string(reinterpret_cast<char*>(md), len);
}

// From the kernel rather than OpenSSL, whose generator seeds from the same
// source: making the host store's key then never loads libcrypto.
core::Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  // getrandom may return fewer bytes than asked, so the loop asks again for the rest. EINTR is
  // retried. A zero return or any other error fails the call. n = 0 returns an empty string
  // without calling it.
  for (size_t got = 0; got < n;) {
    ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return core::Fail("random source failed");
    got += static_cast<size_t>(r);
  }
  return out;
}

core::Result<std::string> Seal(std::string_view plaintext, std::string_view key) {
  if (auto s = checkKey(key); !s) return core::Fail(s.error());
  auto nonce = RandomBytes(kNonceSize);
  if (!nonce) return core::Fail(nonce.error());
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return core::Fail(noContext());
  auto* k = reinterpret_cast<const unsigned char*>(key.data());
  auto* iv = reinterpret_cast<const unsigned char*>(nonce->data());
  // The key and nonce are set at init. The 12-byte nonce is the default GCM IV length.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k, iv) != 1)
    return core::Fail("cipher: set-up failed");
  std::string out = *nonce;
  // The output is sized once for nonce, ciphertext and tag. The ciphertext goes right after the
  // nonce bytes already copied in.
  out.resize(kNonceSize + plaintext.size() + kTagSize);
  auto* dst = reinterpret_cast<unsigned char*>(out.data()) + kNonceSize;
  int len = 0;
  // Empty plaintext skips Update. Final and the tag still run, so an empty message seals to 28
  // bytes.
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx.get(), dst, &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1)
    return core::Fail("cipher: encryption failed");
  int fin = 0;
  // GCM writes no bytes at Final, but dst + len keeps the call correct either way.
  if (EVP_EncryptFinal_ex(ctx.get(), dst + len, &fin) != 1) return core::Fail("cipher: encryption failed");
  // The tag goes directly after the ciphertext, at offset 12 + plaintext size.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, dst + plaintext.size()) != 1)
    return core::Fail("cipher: encryption failed");
  return out;
}

core::Result<std::string> Open(std::string_view sealed, std::string_view key) {
  if (auto s = checkKey(key); !s) return core::Fail(s.error());
  // Inputs under 12 bytes report "too short". Inputs of 12 to 27 bytes have no room for a tag, so
  // they report an authentication failure.
  if (sealed.size() < kNonceSize) return core::Fail("ciphertext too short");
  std::string_view nonce = sealed.substr(0, kNonceSize);
  std::string_view body = sealed.substr(kNonceSize);
  if (body.size() < kTagSize) return core::Fail("cipher: message authentication failed");
  std::string_view ct = body.substr(0, body.size() - kTagSize);
  std::string tag(body.substr(body.size() - kTagSize));
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return core::Fail(noContext());
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) != 1)
    return core::Fail("cipher: set-up failed");
  std::string out(ct.size(), '\0');
  int len = 0;
  if (!ct.empty() &&
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                        reinterpret_cast<const unsigned char*>(ct.data()), static_cast<int>(ct.size())) != 1)
    return core::Fail("cipher: message authentication failed");
  // The expected tag must be set before Final, because Final is the step that checks it. On a
  // mismatch, the bytes already decrypted into out are dropped.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1)
    return core::Fail("cipher: message authentication failed");
  int fin = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &fin) != 1)
    return core::Fail("cipher: message authentication failed");
  return out;
}

struct Sha256::State {
  // The context is made with State and freed with it, so its lifetime matches the Sha256 object.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : s_(std::make_unique<State>()) { EVP_DigestInit_ex(s_->ctx, EVP_sha256(), nullptr); }
Sha256::~Sha256() = default;

void Sha256::Update(const void* data, size_t n) { EVP_DigestUpdate(s_->ctx, data, n); }

std::string Sha256::Hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Finalizes the digest. Its 32 bytes become 64 lower-case hex characters, high nibble first.
  EVP_DigestFinal_ex(s_->ctx, md, &len);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; i++) {
    out.push_back(digits[md[i] >> 4]);
    out.push_back(digits[md[i] & 15]);
  }
  return out;
}

}  // namespace remote::crypto
