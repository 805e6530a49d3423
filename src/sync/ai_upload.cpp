#include "sync/ai_upload.h"

#include <cstdio>

#include "core/agent_log.h"
#include "core/utf8.h"
#include "sync/device_api.h"

namespace kestrum::sync {
namespace {

// A text in double quotes with the escapes of a debug form: \\ \" \0 \t \r \n, and \u{hex} for
// the other control characters.
std::string debug_quoted(std::string_view text) {
  const std::string valid = core::to_utf8_lossy(text);
  std::string out = "\"";
  for (std::size_t i = 0; i < valid.size();) {
    const auto b = static_cast<unsigned char>(valid[i]);
    std::size_t len = core::utf8_sequence_length(valid, i);
    if (len == 0) len = 1;
    std::uint32_t cp = b;
    if (len == 2) cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(valid[i + 1]) & 0x3Fu);
    switch (cp) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (len <= 2 && (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(cp));
          out += hex;
        } else {
          out.append(valid, i, len);
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace

std::string upload_error_debug(const UploadError& error) {
  if (error.kind == UploadError::Kind::kAuthFailed) return "AuthFailed";
  return "Retryable(" + debug_quoted(error.text) + ")";
}

UploadOutcome upload_ai_sessions(const core::Config& config, std::vector<core::AiSessionOut>& buffer) {
  if (buffer.empty()) return UploadOutcome::kDone;
  return upload_ai_sessions(shared_http_client(), config, buffer);
}

UploadOutcome upload_ai_sessions(const Result<HttpClient>& client, const core::Config& config,
                                 std::vector<core::AiSessionOut>& buffer) {
  if (buffer.empty()) return UploadOutcome::kDone;
  const UploadResult result = upload_chunked(client, config.server_url, config.device_token, {}, buffer);
  if (result.ok()) {
    buffer.clear();
    return UploadOutcome::kDone;
  }
  const UploadFailure& failure = *result.failure;
  if (failure.error.kind == UploadError::Kind::kAuthFailed) {
    core::agent_log("device token rejected (401) — uploads paused; re-pair with `kestrum-agent pair`");
    return UploadOutcome::kAuthFailed;
  }
  const std::size_t from = std::min(failure.ai_session_pos, buffer.size());
  core::agent_log("upload incomplete, " + std::to_string(buffer.size() - from) + " session(s) kept for retry: " +
            upload_error_debug(failure.error));
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(from));
  return UploadOutcome::kRetry;
}

}  // namespace kestrum::sync
