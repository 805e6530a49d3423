// Following append-only JSON Lines session logs from scan to scan. One `JsonlWatcher` lives in each
// probe that reads logs this way; it remembers, per log, how far the log has been read and what its
// lines said so far, reads only what was appended since the previous scan, tells how the log
// changed, and hands the new complete lines to the probe's own line reader.
//
// A probe's scan: find its logs, `prune` to them, take one snapshot of the project list, then per
// log `observe`; unless that says skip, `read_new_lines`; then build the sample. `scan_logs` does
// all of that for probes whose line reader returns a `ParsedChatLine`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "probes/chat_log.h"
#include "probes/chat_match.h"
#include "probes/probe.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "probes/session_files.h"
#include "probes/tail_reader.h"
#include "probes/workspace_path.h"

namespace kestrum::probes {

// A newly watched log is read from this many bytes before its end.
inline constexpr std::uint64_t JSONL_TAIL_BYTES = TAIL_FIRST_BYTES;
// The most bytes read from one log in one scan.
inline constexpr std::uint64_t JSONL_READ_CAP_BYTES = TAIL_MAX_BYTES;
// A log whose size stayed the same is reported for this many consecutive scans, not for a third.
inline constexpr std::uint32_t JSONL_QUIET_SCANS = 2;

struct WatchedFile {
  std::optional<std::uint64_t> last_size;  // absent until the first observation
  std::uint64_t offset = 0;                // bytes consumed as complete lines
  std::uint32_t unchanged_scans = 0;       // consecutive scans without a size change, saturating
  std::optional<std::string> last_role;
  std::optional<std::string> cwd;
  std::optional<std::string> model;
  WorkspaceVotes workspace;
  ChatVotes chat_votes;

  // Forgets what the lines said, to read the log again from its start (it shrank or was replaced).
  void start_over(const platform::Environment& env);
};

// How a log changed since the previous scan.
struct Observation {
  bool changed = false;     // new to the watcher, or its size differs
  bool grew = false;        // known and larger than before
  bool first_read = false;  // read from a fresh state (new, or shrunk and reset): usage is history
  friend bool operator==(const Observation&, const Observation&) = default;
};

// The usage of one log's lines read in one scan.
struct LineSums {
  std::uint64_t tokens = 0;
  double cost_usd = 0.0;
};

// A probe's reader of one log line: what the line says, or nullopt when it is not JSON. With a
// vote context, the line's chat texts vote for the session's project. The line comes as the log
// holds it (the reader repairs a line that is not UTF-8), with `readable` bytes readable from its
// start on (parse_line, probes/json_line.h).
using ChatLineParser = std::optional<ParsedChatLine> (*)(std::string_view line,
                                                         std::optional<ChatVoteContext> votes,
                                                         std::size_t readable);

// The standard way a line's result changes its log's state: a role replaces `last_role`; a
// working folder votes (`workspace_from_path`) and replaces `cwd`; each tool path votes with `cwd`
// as its base; a model replaces `model`; tokens and cost are added to `sums`.
void apply_parsed_line(WatchedFile& file, const ParsedChatLine& line, LineSums& sums);

// Reads what each log gained since the previous scan, whole lines only, through one reusable
// window; shared by the watcher and by probes that keep their logs' states themselves.
class NewLineReader {
 public:
  // Reads what was appended to the log at `path` since `file.offset` (at most
  // JSONL_READ_CAP_BYTES, complete lines only, nothing past `file.last_size`) and calls
  // `handler(line, votes)` for each line in order; `votes` holds the log's chat votes and
  // `projects` when `projects` is set. When the log cannot be opened or read, nothing is consumed.
  template <class Handler>
  void read_new_lines(WatchedFile& file, const std::filesystem::path& path, Handler&& handler,
                      const ChatProjectList* projects) {
    read_new<true>(file, path, std::forward<Handler>(handler), projects);
  }
  // The same with the lines as they are, for a handler that repairs a line that is not UTF-8
  // itself (one that parses with a reader that checks UTF-8 anyway: the line path of
  // probes/json_line.h), called as `handler(line, votes, readable)`: `readable` bytes may be read
  // from the line's start on.
  template <class Handler>
  void read_new_raw_lines(WatchedFile& file, const std::filesystem::path& path, Handler&& handler,
                          const ChatProjectList* projects) {
    read_new<false>(file, path, std::forward<Handler>(handler), projects);
  }

  // Gives back a read window, and the line parser's buffers, that a large read left behind;
  // called at the end of a scan.
  void end_scan();

 private:
  template <bool kRepair, class Handler>
  void read_new(WatchedFile& file, const std::filesystem::path& path, Handler&& handler,
                const ChatProjectList* projects) {
    if (file.offset >= file.last_size.value_or(0)) return;
    const std::optional<std::string_view> consumed = reader_.read_complete(path, file.offset, JSONL_READ_CAP_BYTES);
    if (!consumed) return;
    std::optional<ChatVoteContext> votes;
    if (projects != nullptr) votes = ChatVoteContext{&file.chat_votes, projects};
    if constexpr (kRepair) {
      for_each_line(*consumed, scratch_, [&](std::string_view line) { handler(line, votes); });
    } else {
      for_each_raw_line(*consumed,
                        [&](std::string_view line) { handler(line, votes, reader_.readable_from(line.data())); });
    }
    file.offset += consumed->size();
  }

  TailReader reader_;
  std::string scratch_;
};

class JsonlWatcher {
 public:
  explicit JsonlWatcher(ChatProjects projects, const platform::Environment& env = platform::system_environment());

  // Drops every watched log whose identifier is not among `ids` (all of them when it is empty).
  void prune(std::span<const std::string> ids);
  void prune(std::span<const FoundFile> found);

  // The scan's project list: one snapshot taken under the holder's read lock; nullptr when
  // chat matching is off.
  std::shared_ptr<const ChatProjectList> projects_snapshot() const { return projects_.snapshot(); }

  // Finds or starts the state of log `id` with its listed `size` and tells how it changed;
  // nullopt (skip) when it has stayed the same size for more than JSONL_QUIET_SCANS scans.
  std::optional<Observation> observe(const std::string& id, std::uint64_t size, bool have_projects);
  std::optional<Observation> observe(const FoundFile& file, bool have_projects) {
    return observe(file.id, file.size, have_projects);
  }

  // Reads the log's new lines with the watcher's reader (`NewLineReader::read_new_lines`).
  template <class Handler>
  void read_new_lines(WatchedFile& file, const std::filesystem::path& path, Handler&& handler,
                      const ChatProjectList* projects) {
    lines_.read_new_lines(file, path, std::forward<Handler>(handler), projects);
  }
  // The same with the lines as they are (`NewLineReader::read_new_raw_lines`).
  template <class Handler>
  void read_new_raw_lines(WatchedFile& file, const std::filesystem::path& path, Handler&& handler,
                          const ChatProjectList* projects) {
    lines_.read_new_raw_lines(file, path, std::forward<Handler>(handler), projects);
  }

  WatchedFile* find(const std::string& id);
  const std::unordered_map<std::string, WatchedFile>& files() const { return files_; }

  // One scan over `logs` (already found, in order) for a probe whose reader returns a
  // `ParsedChatLine`: prune, snapshot, then per log observe, read with `parse` and
  // `apply_parsed_line`, and build the sample: `tool`, the log's id as external id, its voted
  // project, model and chat project, this scan's usage (0 on a first read), `active` when it grew,
  // and `Working` when changed, else `WaitingUser` when `waiting(last_role)`, else `Running`.
  std::vector<AiSample> scan_logs(std::string_view tool, const std::vector<FoundFile>& logs, ChatLineParser parse,
                                  bool (*waiting)(std::string_view role));

  // Gives back a read window that a large read left behind; called at the end of a scan.
  void end_scan() { lines_.end_scan(); }

 private:
  std::unordered_map<std::string, WatchedFile> files_;
  ChatProjects projects_;
  const platform::Environment* env_;
  NewLineReader lines_;
};

}  // namespace kestrum::probes
