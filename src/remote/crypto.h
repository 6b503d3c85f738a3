#pragma once
// Small crypto helpers over OpenSSL, kept behind this header so that OpenSSL's
// headers are seen by one source file only.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace remote::crypto {

// Standard base64 with padding.
std::string Base64Encode(std::string_view data);
// Strict standard base64 with padding; errors read "illegal base64 data at input byte N".
core::Result<std::string> Base64Decode(std::string_view text);

std::string HmacSha1(std::string_view key, std::string_view data);

// Bytes from the system's cryptographically secure source.
core::Result<std::string> RandomBytes(size_t n);

// AES-256-GCM with a fresh 12-byte nonce: nonce || ciphertext || 16-byte tag.
core::Result<std::string> Seal(std::string_view plaintext, std::string_view key);
// Reverses Seal; "ciphertext too short" below the nonce size, an authentication
// failure for a wrong key or damaged data.
core::Result<std::string> Open(std::string_view sealed, std::string_view key);

// SHA-256 fed in pieces; Hex ends it (lower-case hex digits).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(const void* data, size_t n);
  std::string Hex();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace remote::crypto
