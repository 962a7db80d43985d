/*
 * Derives one key at construction, then seals and opens messages with it through OpenSSL. Seal
 * builds a fresh nonce from the random prefix and the shared counter, and writes it into the
 * message, so Open needs only the key and the subject. Both refuse to work unless construction
 * succeeded.
 */
#include "cluster/Seal.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

namespace {
const char kMagic[] = "ZS1";
constexpr size_t kMagicSize = 3;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
const char kInfo[] = "zentakchatky cluster seal";

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// Fills key with 32 bytes. The && chain stops at the first OpenSSL failure, and the context is
// freed on every path. The info string goes in without its terminating zero.
bool DeriveKey(std::string_view secret, std::string_view prefix, unsigned char* key) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  size_t length = 32;
  // An empty salt would mean "no salt" to HKDF; the prefix is never empty here.
  return ctx && EVP_PKEY_derive_init(ctx.get()) > 0 &&
         EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) > 0 &&
         EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(),
                                     reinterpret_cast<const unsigned char*>(prefix.data()),
                                     static_cast<int>(prefix.size())) > 0 &&
         EVP_PKEY_CTX_set1_hkdf_key(ctx.get(),
                                    reinterpret_cast<const unsigned char*>(secret.data()),
                                    static_cast<int>(secret.size())) > 0 &&
         EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(kInfo),
                                     static_cast<int>(sizeof kInfo - 1)) > 0 &&
         EVP_PKEY_derive(ctx.get(), key, &length) > 0 && length == 32;
}
}  // namespace

CSeal::CSeal(std::string_view secret, std::string_view prefix) {
  if (secret.size() < kMinSecret) return;
  // The fixed salt stands in for an empty prefix, which keeps DeriveKey's precondition.
  std::string salt = prefix.empty() ? std::string("zentak") : std::string(prefix);
  valid_ = DeriveKey(secret, salt, key_) && RAND_bytes(prefix_, sizeof prefix_) == 1;
}

// A plain memset before destruction could be optimised away; OPENSSL_cleanse is not.
CSeal::~CSeal() { OPENSSL_cleanse(key_, sizeof key_); }

std::string CSeal::Seal(std::string_view subject, std::string_view plain) {
  if (!valid_ || plain.size() > (1u << 30)) return "";
  unsigned char nonce[kNonceSize];
  std::memcpy(nonce, prefix_, sizeof prefix_);
  // Relaxed order is enough: fetch_add gives concurrent calls different values, and no other data
  // is published through the counter.
  uint64_t count = counter_.fetch_add(1, std::memory_order_relaxed);
  // Lowest byte first: count 258 gives nonce[4] = 2, nonce[5] = 1 and zeros after.
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<unsigned char>(count >> (8 * i));

  // The ciphertext is as long as the plain text, so the full size is known up front: 5 bytes of
  // plain give 3 + 12 + 5 + 16 = 36.
  std::string out(kMagicSize + kNonceSize + plain.size() + kTagSize, '\0');
  std::memcpy(out.data(), kMagic, kMagicSize);
  std::memcpy(out.data() + kMagicSize, nonce, kNonceSize);
  auto* body = reinterpret_cast<unsigned char*>(out.data() + kMagicSize + kNonceSize);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  // The update with a null output feeds the subject as associated data and must come before the
  // body. The tag can be read only after the final step.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key_, nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &n,
                        reinterpret_cast<const unsigned char*>(subject.data()),
                        static_cast<int>(subject.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), body, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), body + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, body + plain.size()) != 1)
    return "";
  return out;
}

bool CSeal::Open(std::string_view subject, std::string_view sealed, std::string& plain) const {
  plain.clear();
  if (!valid_ || sealed.size() < kOverhead || sealed.compare(0, kMagicSize, kMagic) != 0)
    return false;
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data() + kMagicSize);
  const auto* body = nonce + kNonceSize;
  // Cannot wrap, since the size check above ensures at least kOverhead bytes; a sealed size of 36
  // leaves 5.
  const size_t length = sealed.size() - kOverhead;
  unsigned char tag[kTagSize];
  std::memcpy(tag, body + length, kTagSize);
  std::string out(length, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  auto* into = reinterpret_cast<unsigned char*>(out.data());
  // The final step compares the tag, so the tag must be set before it. Until it succeeds, out
  // holds unauthenticated bytes, which is why plain stays empty on failure.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key_, nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &n,
                        reinterpret_cast<const unsigned char*>(subject.data()),
                        static_cast<int>(subject.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), into, &n, body, static_cast<int>(length)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), into + n, &n) != 1)
    return false;
  plain.swap(out);
  return true;
}
