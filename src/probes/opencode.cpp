#include "probes/opencode.h"

#include <sqlite3.h>

#include <unordered_set>

#include "probes/probe_db.h"
#include "probes/probe_roots.h"

namespace kestrum::probes {
namespace {

constexpr std::int64_t kWindowMs = 600000;

// Sessions not archived and updated (or, lacking an update time, created) at or after ?1, with the
// role of their latest message.
constexpr std::string_view kSessionsSql =
    "SELECT s.id, s.directory, COALESCE(s.time_updated, s.time_created, 0), "
    "(SELECT m.role FROM message m WHERE m.session_id = s.id ORDER BY m.time_created DESC LIMIT 1) "
    "FROM session s WHERE COALESCE(s.time_archived, 0) = 0 "
    "AND COALESCE(s.time_updated, s.time_created, 0) >= ?1";

bool is_assistant_role(const std::optional<std::string>& role) {
  return role == "assistant" || role == "ai" || role == "agent";
}

std::int64_t unix_ms(platform::WallTime t) {
  if (t.sec < 0) return 0;  // a clock before 1970
  return t.sec * 1000 + static_cast<std::int64_t>(t.nsec / 1000000);
}

struct Row {
  std::string id;
  std::optional<std::string> directory;
  std::int64_t updated = 0;
  std::optional<std::string> role;
};

// A row whose columns do not have the expected types is skipped.
std::optional<Row> read_row(sqlite3_stmt* stmt) {
  Row row;
  auto id = column_text(stmt, 0);
  if (!id) return std::nullopt;
  row.id = std::move(*id);
  if (!column_is_null(stmt, 1)) {
    row.directory = column_text(stmt, 1);
    if (!row.directory) return std::nullopt;
  }
  auto updated = column_int64(stmt, 2);
  if (!updated) return std::nullopt;
  row.updated = *updated;
  if (!column_is_null(stmt, 3)) {
    row.role = column_text(stmt, 3);
    if (!row.role) return std::nullopt;
  }
  return row;
}

}  // namespace

OpenCodeProbe::OpenCodeProbe(std::optional<std::filesystem::path> db_path, const platform::Clock& clock)
    : db_path_(std::move(db_path)), clock_(&clock) {}

bool OpenCodeProbe::is_available() const { return root_exists(db_path_); }

std::vector<AiSample> OpenCodeProbe::scan() {
  std::vector<AiSample> samples;
  if (!db_path_) return samples;
  auto db = open_readonly_db(*db_path_);
  if (!db) return samples;

  const std::int64_t cutoff = unix_ms(clock_->wall_now()) - kWindowMs;
  auto stmt = prepare_probe_statement(db->get(), kSessionsSql);
  if (!stmt) return samples;
  if (sqlite3_bind_int64(stmt->get(), 1, cutoff) != SQLITE_OK) return samples;

  std::unordered_set<std::string> seen;
  while (sqlite3_step(stmt->get()) == SQLITE_ROW) {
    std::optional<Row> row = read_row(stmt->get());
    if (!row) continue;
    seen.insert(row->id);

    bool known = false;
    bool changed = true;
    auto [it, inserted] = last_updates_.try_emplace(row->id, row->updated);
    if (!inserted) {
      known = true;
      changed = row->updated > it->second;
      it->second = row->updated;
    }

    AiSample s;
    s.tool = "opencode";
    s.external_id = row->id;
    s.project_path = std::move(row->directory);
    s.active = known && changed;
    s.state = changed ? SampleState::Working
              : is_assistant_role(row->role) ? SampleState::WaitingUser
                                             : SampleState::Running;
    samples.push_back(std::move(s));
  }

  std::erase_if(last_updates_, [&seen](const auto& entry) { return !seen.contains(entry.first); });
  return samples;
}

}  // namespace kestrum::probes
