// Verification of minisign signatures (Ed25519 over the BLAKE2b-512 hash of a file, plus a global
// signature over the file signature and the trusted comment), and the base64 text they travel in.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrum::core::minisign {

// The verifier's messages.
inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kWrongKey = "The signature was created with a different key than the one provided";
inline constexpr std::string_view kUnexpectedAlgorithm = "Unexpected signature algorithm";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the file's BLAKE2b-512 hash is signed; "Ed": the file itself
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard base64 (with "=" padding) of `text` trimmed of white space at both ends.
// Errors read "base64: <what went wrong>".
Result<std::string> decode_base64_text(std::string_view text);

// A public-key file: an untrusted-comment line, then the base64 key line.
Result<PublicKey> parse_public_key(std::string_view file_text);
// A signature file: untrusted comment, signature line, trusted comment, global signature.
Result<Signature> parse_signature(std::string_view file_text);

// Checks that `sig` was made over `data` by `key`. Only prehashed signatures are accepted.
Status verify(const PublicKey& key, const Signature& sig, std::string_view data);

}  // namespace kestrum::core::minisign
