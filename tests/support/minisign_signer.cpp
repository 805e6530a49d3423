#include "support/minisign_signer.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace kestrum::test {

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

namespace minisign_signer {
namespace {

constexpr std::size_t kKeyNumSize = 8;
// "Ed" | kdf "\0\0" | checksum "B2" | salt 32 | opslimit 8 | memlimit 8 | key number 8 | secret 64 | checksum 32
constexpr std::size_t kSecretBlobSize = 2 + 2 + 2 + 32 + 8 + 8 + kKeyNumSize + crypto_sign_SECRETKEYBYTES + 32;
constexpr std::size_t kKeyNumAt = 2 + 2 + 2 + 32 + 8 + 8;

std::string from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("minisign key: not base64");
  }
  out.resize(len);
  return out;
}

std::string ed25519_detached(std::string_view message, const unsigned char* secret) {
  std::string sig(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(), secret);
  return sig;
}

void ensure_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not initialise");
}

}  // namespace

KeyPair generate() {
  ensure_sodium();
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_keypair(pk.data(), sk.data());
  std::string keynum(kKeyNumSize, '\0');
  randombytes_buf(keynum.data(), keynum.size());

  std::string blob = std::string("Ed") + std::string(2, '\0') + "B2" + std::string(32 + 8 + 8, '\0') + keynum +
                     std::string(reinterpret_cast<const char*>(sk.data()), sk.size());
  // The checksum covers the algorithm, the key number and the secret key.
  const std::string covered = "Ed" + keynum + std::string(reinterpret_cast<const char*>(sk.data()), sk.size());
  std::string checksum(32, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(checksum.data()), checksum.size(),
                     reinterpret_cast<const unsigned char*>(covered.data()), covered.size(), nullptr, 0);
  blob += checksum;

  // The key id as the tool prints it: the key number read as a little-endian integer, in hex.
  std::uint64_t id = 0;
  for (std::size_t i = kKeyNumSize; i-- > 0;) id = (id << 8) | static_cast<unsigned char>(keynum[i]);
  char id_text[17];
  std::snprintf(id_text, sizeof id_text, "%016llX", static_cast<unsigned long long>(id));

  KeyPair out;
  out.public_text = std::string("untrusted comment: minisign public key ") + id_text + "\n" +
                    base64("Ed" + keynum + std::string(reinterpret_cast<const char*>(pk.data()), pk.size())) +
                    "\n";
  out.secret_text = "untrusted comment: minisign secret key\n" + base64(blob) + "\n";
  sodium_memzero(sk.data(), sk.size());
  return out;
}

std::string sign(std::string_view secret_text, std::string_view bytes, bool legacy, std::string_view trusted_comment) {
  ensure_sodium();
  const std::size_t first_nl = secret_text.find('\n');
  if (first_nl == std::string_view::npos) throw std::runtime_error("minisign key: no key line");
  std::string_view line = secret_text.substr(first_nl + 1);
  line = line.substr(0, line.find('\n'));
  const std::string blob = from_base64(line);
  if (blob.size() != kSecretBlobSize || blob.compare(0, 2, "Ed") != 0 || blob[2] != '\0' || blob[3] != '\0') {
    throw std::runtime_error("minisign key: not an unencrypted Ed25519 key");
  }
  const std::string keynum = blob.substr(kKeyNumAt, kKeyNumSize);
  const auto* secret = reinterpret_cast<const unsigned char*>(blob.data() + kKeyNumAt + kKeyNumSize);

  std::string message;
  if (legacy) {
    message.assign(bytes);
  } else {
    message.assign(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(message.data()), message.size(),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, 0);
  }
  const std::string signature = ed25519_detached(message, secret);
  const std::string global = ed25519_detached(signature + std::string(trusted_comment), secret);
  return "untrusted comment: signature from minisign secret key\n" +
         base64(std::string(legacy ? "Ed" : "ED") + keynum + signature) + "\ntrusted comment: " +
         std::string(trusted_comment) + "\n" + base64(global) + "\n";
}

}  // namespace minisign_signer
}  // namespace kestrum::test
