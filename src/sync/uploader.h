// The chunked ingest upload both programs use: one batch of segments and AI sessions goes to the
// server's "/api/ingest" in chunks of at most 1000 of each; every reply is sorted into accepted,
// retry later, parked (401) or refused for good. A chunk refused for good is kept in a
// rejected-chunk file in the data folder ("rejected-<unix seconds>-<status>.json", newest five
// kept) and the rest of the batch still goes through.
//
// Runs on the caller's thread, one request at a time, and takes no lock; what to do with the
// unsent rest of a failed batch is the caller's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "base/result.h"
#include "sync/http_client.h"

namespace kestrum::sync {

// Most segments and most AI sessions in one ingest request.
inline constexpr std::size_t INGEST_CHUNK_MAX = 1000;
// Most rejected-chunk files in the data folder.
inline constexpr std::size_t REJECTED_FILES_MAX = 5;

inline constexpr std::string_view INGEST_PATH = "/api/ingest";
inline constexpr std::string_view REJECTED_FILE_PREFIX = "rejected-";

// Why a chunk stopped the batch.
struct UploadError {
  enum class Kind : std::uint8_t {
    kRetryable,   // may succeed later: no reply, 408, 429, or a status that is neither 2xx nor 4xx
    kAuthFailed,  // the server refused the device token (401)
  };
  Kind kind = Kind::kRetryable;
  std::string text;  // kRetryable: what happened ("ingest returned 503", the transport's failure)

  static UploadError retryable(std::string why) { return UploadError{Kind::kRetryable, std::move(why)}; }
  static UploadError auth_failed() { return UploadError{Kind::kAuthFailed, {}}; }
  friend bool operator==(const UploadError&, const UploadError&) = default;
};

// A chunk that stopped the batch and where it starts: the caller puts back the records from
// these positions on. Chunks before it were accepted or written to rejected-chunk files.
struct UploadFailure {
  UploadError error;
  std::size_t segment_pos = 0;
  std::size_t ai_session_pos = 0;
  friend bool operator==(const UploadFailure&, const UploadFailure&) = default;
};

struct [[nodiscard]] UploadResult {
  std::optional<UploadFailure> failure;  // none: every chunk was accepted or refused for good
  bool ok() const { return !failure.has_value(); }
};

// Sends the batch through `shared_http_client()`.
UploadResult upload_chunked(std::string_view server_url, std::string_view device_token,
                            std::span<const core::Segment> segments, std::span<const core::AiSessionOut> ai_sessions);

// The same through a given client, or its build error (which fails the first chunk as
// retryable with the error's text).
UploadResult upload_chunked(const Result<HttpClient>& client, std::string_view server_url,
                            std::string_view device_token, std::span<const core::Segment> segments,
                            std::span<const core::AiSessionOut> ai_sessions);

// The entries of `dir` whose file name begins with "rejected-" (files or not); entries that
// cannot be read are skipped. Fails when the folder cannot be listed.
Result<std::vector<std::filesystem::path>> rejected_file_entries(const std::filesystem::path& dir);

}  // namespace kestrum::sync
