// CSeal: authenticated encryption of the cluster's messages. The key is derived with
// HKDF-SHA256 from [cluster] secret, with the subject prefix as salt, so two
// installations that share a secret by mistake still cannot read each other. Every
// message is sealed with ChaCha20-Poly1305 under a nonce of a random per-object prefix
// (4 bytes) and a counter (8 bytes), so no nonce repeats while the key lives; the
// subject the message goes on is the associated data, so a sealed message cannot be
// moved to another subject.
//
// Sealed form: "ZS1" | nonce (12) | ciphertext | tag (16).
//
// Safe from any thread: the key is constant after construction, the counter atomic,
// and each call has its own cipher context.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

class CSeal {
 public:
  static constexpr size_t kMinSecret = 16;
  static constexpr size_t kOverhead = 3 + 12 + 16;

  // secret must hold at least kMinSecret bytes (Valid() is false otherwise).
  CSeal(std::string_view secret, std::string_view prefix);
  ~CSeal();
  CSeal(const CSeal&) = delete;
  CSeal& operator=(const CSeal&) = delete;

  // False when the secret was too short or the key could not be derived: nothing
  // seals or opens then.
  bool Valid() const { return valid_; }

  // plain sealed for subject; "" when the object is not valid or OpenSSL fails.
  std::string Seal(std::string_view subject, std::string_view plain);
  // The plain text of sealed, or false when it was not sealed under this key for this
  // subject (any byte changed, cut or added). Input from the network.
  bool Open(std::string_view subject, std::string_view sealed, std::string& plain) const;

 private:
  unsigned char key_[32] = {};
  unsigned char prefix_[4] = {};
  bool valid_ = false;
  std::atomic<uint64_t> counter_{0};
};
