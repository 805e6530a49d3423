// Upload of a list of finished AI sessions: the list goes to "/api/ingest" through the shared
// chunked uploader (no segments), what the server took leaves the list, and the caller learns
// what the outcome means for its backoff and parked state (`UploadOutcome`).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/records.h"
#include "base/result.h"
#include "sync/http_client.h"
#include "sync/uploader.h"

namespace kestrum::sync {

enum class UploadOutcome : std::uint8_t {
  kDone,        // nothing left to send
  kAuthFailed,  // the server refused the device token: park until the device is paired again
  kRetry,       // try again after a backoff
};

// Sends `buffer` in chunks through `client` (the shared uploader's client in the program) with
// the configuration's server URL and device token, and takes out of it what the server accepted
// or refused for good:
// - every chunk accepted or refused for good: the buffer is emptied, kDone;
// - 401: logged, the buffer left exactly as it was (chunks accepted before it are sent again
//   later), kAuthFailed;
// - retryable failure: logged with the number of records kept, the records before the failed
//   chunk removed, kRetry.
// An empty buffer sends nothing and answers kDone.
UploadOutcome upload_ai_sessions(const Result<HttpClient>& client, const core::Config& config,
                                 std::vector<core::AiSessionOut>& buffer);
UploadOutcome upload_ai_sessions(const core::Config& config, std::vector<core::AiSessionOut>& buffer);

// The debug form of an upload error for the log: Retryable("ingest returned 503") (the text
// quoted and escaped), AuthFailed.
std::string upload_error_debug(const UploadError& error);

}  // namespace kestrum::sync
