// Key pairs and signatures in minisign's file formats, made with libsodium in this process, for
// test programs that cannot run the minisign tool (the Windows build under wine). On Linux the
// tool's own output is compared with these byte for byte (tests/core/minisign_test.cpp).
#pragma once

#include <string>
#include <string_view>

namespace kestrum::test {

// Standard base64 with padding (the form of minisign's key and signature lines, and of a signature
// file inside a release manifest).
std::string base64(std::string_view bytes);

namespace minisign_signer {

struct KeyPair {
  std::string public_text;  // the .pub file
  std::string secret_text;  // the .key file, unencrypted (as `minisign -G -W` writes it)
};

// A new random key pair.
KeyPair generate();

// The .minisig file text of `bytes` signed with the unencrypted secret key file `secret_text`:
// prehashed (BLAKE2b-512 of the bytes) unless `legacy`. Throws std::runtime_error when the key
// file is not an unencrypted Ed25519 minisign key.
std::string sign(std::string_view secret_text, std::string_view bytes, bool legacy, std::string_view trusted_comment);

}  // namespace minisign_signer
}  // namespace kestrum::test
