#include "sync/uploader.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "core/agent_log.h"
#include "core/data_dir.h"
#include "core/json_writer.h"
#include "platform/clock.h"
#include "sync/device_api.h"
#include "core/utf8.h"

namespace kestrum::sync {
namespace {

constexpr std::string_view kJsonSuffix = ".json";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Name order with digit runs compared as numbers ("-2" before "-10") and a name before its own
// continuations ("x" before "x-2"). For the names this module writes this is age order: the
// seconds first, then the "-2", "-3" ... given to later files of the same second and status.
bool natural_less(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && is_digit(a[ie])) ++ie;
      while (je < b.size() && is_digit(b[je])) ++je;
      std::string_view da = a.substr(i, ie - i), db = b.substr(j, je - j);
      while (da.size() > 1 && da.front() == '0') da.remove_prefix(1);
      while (db.size() > 1 && db.front() == '0') db.remove_prefix(1);
      if (da.size() != db.size()) return da.size() < db.size();
      if (da != db) return da < db;
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

std::string_view without_json_suffix(std::string_view name) {
  if (name.ends_with(kJsonSuffix)) name.remove_suffix(kJsonSuffix.size());
  return name;
}

bool older_rejected_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::string na = core::path_text(a.filename()), nb = core::path_text(b.filename());
  const std::string_view sa = without_json_suffix(na), sb = without_json_suffix(nb);
  if (natural_less(sa, sb)) return true;
  if (natural_less(sb, sa)) return false;
  return na < nb;
}

// The number a rejected-chunk file name carries after `base`: 1 for "<base>.json", n for
// "<base>-<n>.json"; 0 for any other name.
std::uint64_t name_number(std::string_view name, std::string_view base) {
  if (!name.starts_with(base) || !name.ends_with(kJsonSuffix)) return 0;
  std::string_view rest = name.substr(base.size(), name.size() - base.size() - kJsonSuffix.size());
  if (rest.empty()) return 1;
  if (rest.front() != '-' || rest.size() < 2 || rest.size() > 10 || rest[1] == '0') return 0;
  rest.remove_prefix(1);
  std::uint64_t n = 0;
  for (char c : rest) {
    if (!is_digit(c)) return 0;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// True only when something is known to be there; a path that cannot be looked at (the folder is
// missing or is not a folder) counts as free, and writing to it then fails on its own.
bool entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::symlink_status(path, ec);
  return !ec && st.type() != std::filesystem::file_type::not_found;
}

std::string rejected_file_name(std::string_view base, std::uint64_t number) {
  std::string name(base);
  if (number > 1) name += "-" + std::to_string(number);
  name += kJsonSuffix;
  return name;
}

std::string ingest_body(std::span<const core::Segment> segments, std::span<const core::AiSessionOut> ai_sessions) {
  std::string out;
  core::json::Writer w(out);
  w.begin_object();
  core::serialize_segments(w, segments);
  core::serialize_ai_sessions(w, "aiSessions", ai_sessions);
  w.end_object();
  return out;
}

std::string rejected_file_content(std::uint16_t status, std::span<const core::Segment> segments,
                                  std::span<const core::AiSessionOut> ai_sessions) {
  std::string out;
  core::json::Writer w(out);
  w.begin_object();
  w.key("status");
  w.uint(status);
  core::serialize_segments(w, segments);
  core::serialize_ai_sessions(w, "aiSessions", ai_sessions);
  w.end_object();
  return out;
}

// Keeps a chunk the server refused for good: drops the oldest rejected-chunk files so that at
// most REJECTED_FILES_MAX remain with the new one, then writes it under a name no other file of
// the folder has. File-system failures never stop the upload; a file that could not be written
// is logged as lost.
void dump_rejected_chunk(std::uint16_t status, std::span<const core::Segment> segments,
                         std::span<const core::AiSessionOut> ai_sessions) {
  const std::filesystem::path dir = core::data_dir();
  const std::int64_t now = std::max<std::int64_t>(platform::unix_now(), 0);
  const std::string base =
      std::string(REJECTED_FILE_PREFIX) + std::to_string(now) + "-" + std::to_string(status);

  std::uint64_t number = 1;
  if (Result<std::vector<std::filesystem::path>> entries = rejected_file_entries(dir)) {
    std::vector<std::filesystem::path>& files = *entries;
    // Later files of the same second and status count on from the highest number in use, so
    // their names keep sorting after the earlier ones.
    for (const std::filesystem::path& p : files) {
      number = std::max(number, name_number(core::path_text(p.filename()), base) + 1);
    }
    core::keep_newest(std::move(files), REJECTED_FILES_MAX - 1, older_rejected_file);
  }
  // When the folder could not be listed, the name is still checked before it is taken.
  while (entry_exists(dir / rejected_file_name(base, number))) ++number;
  const std::string name = rejected_file_name(base, number);

  Status written = make_error("out of memory");
  try {
    written = core::write_atomic(dir / name, rejected_file_content(status, segments, ai_sessions));
  } catch (const std::bad_alloc&) {
  }
  const std::string what = "server rejected a chunk with " + std::to_string(status) + ": " +
                           std::to_string(segments.size()) + " segments / " + std::to_string(ai_sessions.size()) +
                           " sessions ";
  if (written) {
    core::agent_log(what + "dumped to rejected file");
  } else {
    core::agent_log(what + "lost — rejected file " + name + " could not be written (" + written.error_text() + ")");
  }
}

}  // namespace

Result<std::vector<std::filesystem::path>> rejected_file_entries(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return Error{ec.message()};
  std::vector<std::filesystem::path> out;
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (core::path_text(it->path().filename()).starts_with(REJECTED_FILE_PREFIX)) out.push_back(it->path());
  }
  return out;
}

UploadResult upload_chunked(std::string_view server_url, std::string_view device_token,
                            std::span<const core::Segment> segments, std::span<const core::AiSessionOut> ai_sessions) {
  if (segments.empty() && ai_sessions.empty()) return {};
  return upload_chunked(shared_http_client(), server_url, device_token, segments, ai_sessions);
}

UploadResult upload_chunked(const Result<HttpClient>& client, std::string_view server_url,
                            std::string_view device_token, std::span<const core::Segment> segments,
                            std::span<const core::AiSessionOut> ai_sessions) {
  for (std::size_t start = 0; start < segments.size() || start < ai_sessions.size(); start += INGEST_CHUNK_MAX) {
    const std::size_t seg_pos = std::min(start, segments.size());
    const std::size_t ai_pos = std::min(start, ai_sessions.size());
    const std::span<const core::Segment> chunk_segments =
        segments.subspan(seg_pos, std::min(INGEST_CHUNK_MAX, segments.size() - seg_pos));
    const std::span<const core::AiSessionOut> chunk_sessions =
        ai_sessions.subspan(ai_pos, std::min(INGEST_CHUNK_MAX, ai_sessions.size() - ai_pos));
    auto stop = [&](UploadError error) {
      return UploadResult{UploadFailure{std::move(error), seg_pos, ai_pos}};
    };

    if (!client) return stop(UploadError::retryable(client.error_text()));
    std::string body;
    try {
      body = ingest_body(chunk_segments, chunk_sessions);
    } catch (const std::bad_alloc&) {
      return stop(UploadError::retryable("out of memory"));
    }
    platform::HttpResult sent = DeviceApi(&*client, server_url, device_token).post_as_is(INGEST_PATH, std::move(body));
    // A reply whose status arrived counts as a reply even when its body did not arrive whole:
    // the body is never read, the status alone decides.
    const platform::HttpResponse* reply = nullptr;
    if (sent) reply = &sent.value();
    else if (sent.failure().head) reply = &*sent.failure().head;
    if (reply == nullptr) return stop(UploadError::retryable(sent.failure().text));

    read_update_header(*reply);
    const std::uint16_t status = reply->status;
    if (status >= 200 && status <= 299) continue;
    if (status == 401) return stop(UploadError::auth_failed());
    if (status >= 400 && status <= 499 && status != 408 && status != 429) {
      dump_rejected_chunk(status, chunk_segments, chunk_sessions);
      continue;
    }
    return stop(UploadError::retryable("ingest returned " + std::to_string(status)));
  }
  return {};
}

}  // namespace kestrum::sync
