#include "core/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "core/text.h"

namespace kestrum::core::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Splits text into lines at "\n", dropping a "\r" before it.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Decodes one base64 line of exactly `size` bytes.
bool decode_exact(std::string_view b64, std::uint8_t* out, std::size_t size) {
  std::size_t len = 0;
  const char* end = nullptr;
  std::vector<std::uint8_t> buf(b64.size());
  if (sodium_base642bin(buf.data(), buf.size(), b64.data(), b64.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != b64.data() + b64.size() || len != size) {
    return false;
  }
  std::memcpy(out, buf.data(), size);
  return true;
}

Error err(std::string_view message) { return Error{std::string(message)}; }

}  // namespace

Result<std::string> decode_base64_text(std::string_view text) {
  if (!sodium_ready()) return Error{"base64: no crypto library"};
  std::string_view trimmed = trim_unicode_space(text);
  std::string out(trimmed.size(), '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), trimmed.data(), trimmed.size(),
                        nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != trimmed.data() + trimmed.size()) {
    std::size_t offset = end ? static_cast<std::size_t>(end - trimmed.data()) : 0;
    if (offset >= trimmed.size()) return Error{"base64: invalid length or padding"};
    return Error{"base64: invalid symbol at offset " + std::to_string(offset)};
  }
  out.resize(len);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view file_text) {
  if (!sodium_ready()) return err(kInvalidEncoding);
  std::vector<std::string_view> lines = split_lines(file_text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) return err(kInvalidEncoding);
  std::uint8_t raw[42];
  if (!decode_exact(trim_unicode_space(lines[1]), raw, sizeof raw)) return err(kInvalidEncoding);
  if (raw[0] != 'E' || raw[1] != 'd') return err(kUnsupportedAlgorithm);
  PublicKey key;
  std::memcpy(key.key_id.data(), raw + 2, 8);
  std::memcpy(key.key.data(), raw + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view file_text) {
  if (!sodium_ready()) return err(kInvalidEncoding);
  std::vector<std::string_view> lines = split_lines(file_text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return err(kInvalidEncoding);
  }
  std::uint8_t raw[74];
  if (!decode_exact(trim_unicode_space(lines[1]), raw, sizeof raw)) return err(kInvalidEncoding);
  Signature sig;
  if (raw[0] == 'E' && raw[1] == 'D') sig.prehashed = true;
  else if (raw[0] == 'E' && raw[1] == 'd') sig.prehashed = false;
  else return err(kUnsupportedAlgorithm);
  std::memcpy(sig.key_id.data(), raw + 2, 8);
  std::memcpy(sig.signature.data(), raw + 10, 64);
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  if (!decode_exact(trim_unicode_space(lines[3]), sig.global_signature.data(), sig.global_signature.size())) {
    return err(kInvalidEncoding);
  }
  return sig;
}

Status verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  if (!sodium_ready()) return err(kVerificationFailed);
  if (key.key_id != sig.key_id) return err(kWrongKey);
  if (!sig.prehashed) return err(kUnexpectedAlgorithm);

  std::uint8_t hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                     0);
  if (crypto_sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.key.data()) != 0) {
    return err(kVerificationFailed);
  }
  // The global signature covers the file signature and the trusted comment, so neither can be
  // swapped for another.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0) {
    return err(kVerificationFailed);
  }
  return {};
}

}  // namespace kestrum::core::minisign
