#include "sync/claim.h"

#include "core/json_writer.h"

namespace kestrum::sync {

std::string claim_code_text(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string code;
  code.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    code.push_back(kHex[b >> 4]);
    code.push_back(kHex[b & 0xF]);
  }
  return code;
}

std::string claim_request_body(std::string_view code, std::string_view name, std::string_view os) {
  std::string out;
  core::json::Writer w(out);
  w.begin_object();
  w.key("code");
  w.string(code);
  w.key("name");
  w.string(name);
  w.key("os");
  w.string(os);
  w.end_object();
  return out;
}

std::string claim_poll_body(std::string_view code) {
  std::string out;
  core::json::Writer w(out);
  w.begin_object();
  w.key("code");
  w.string(code);
  w.end_object();
  return out;
}

}  // namespace kestrum::sync

namespace kestrum::sync {

bool usable_device_token(std::string_view token) {
  if (token.empty() || token.size() > DEVICE_TOKEN_MAX_BYTES) return false;
  for (char ch : token) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x21 || b > 0x7E) return false;
  }
  return true;
}

}  // namespace kestrum::sync
