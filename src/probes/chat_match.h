// Chat-to-project matching: which of the user's projects an AI chat talks about.
//
// The agent fetches the user's project list (name, keywords, title terms) and puts it into a
// shared `ChatProjects` holder. Chat-reading probes snapshot the list once per scan and let every
// chat text of a session cast at most one vote (`vote_chat_project`); the session's project is the
// clear leader of its votes (`pick_chat_project`).
//
// Texts are lower-cased with Unicode's default full case mapping and white space is Unicode's
// White_Space property. Tokens are runs of ASCII a-z and 0-9; every other byte, including each
// byte of a non-ASCII character, separates them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/server_records.h"

namespace kestrum::probes {

// A session's votes: project id -> number of texts that voted for it.
using ChatVotes = std::unordered_map<std::string, std::uint32_t>;

// A chat text prepared for matching.
struct ChatText {
  std::string lower;                       // the whole text in lower case
  std::vector<std::string> joined_tokens;  // compound tokens ("my-app.web" -> "myappweb"), in order
};

// A term prepared for matching (see `term_matches`).
struct MatchTerm {
  std::string spaced;  // lower-cased, trimmed, each run of separators one space
  std::string joined;  // `spaced` without spaces
  bool long_enough = false;  // `joined` has at least 4 UTF-16 code units
  std::size_t lead_run = 0;  // length of the run of token bytes `spaced` starts with
};

// One project of a list with its terms prepared once for the life of the list.
struct PreparedTerm {
  std::size_t utf16_length = 0;  // of the term as the project holds it
  MatchTerm match;               // for testing whether a text mentions it
  ChatText as_text;              // for testing whether it covers another term
  std::string key;               // normalize_term
};

struct PreparedProject {
  // Name first, then keywords, then title terms, each in list order.
  std::vector<PreparedTerm> terms;
};

// An immutable project list as chat matching reads it. Shared by reference between the holder and
// every scan that took a snapshot of it.
class ChatProjectList {
 public:
  explicit ChatProjectList(std::vector<core::ProjectTerms> projects);
  ChatProjectList(const ChatProjectList&) = delete;
  ChatProjectList& operator=(const ChatProjectList&) = delete;
  ~ChatProjectList();

  std::span<const core::ProjectTerms> projects() const { return projects_; }
  std::span<const PreparedProject> prepared() const { return prepared_; }

  // The list's terms filed by the words a text can show them with, so that a text is matched
  // against the whole list with about one lookup per word of the text (used by voting).
  struct TermIndex;
  const TermIndex& term_index() const { return *index_; }

 private:
  std::vector<core::ProjectTerms> projects_;
  std::vector<PreparedProject> prepared_;
  std::unique_ptr<const TermIndex> index_;
};

// The shared, replaceable project list. Copies are handles to one holder; the holder and its list
// go with the last handle. Safe to use from any thread.
class ChatProjects {
 public:
  ChatProjects();

  // The current list, or nullptr when there is none. The snapshot stays valid after the list is
  // replaced.
  std::shared_ptr<const ChatProjectList> snapshot() const;

 private:
  friend void set_chat_projects(const ChatProjects& holder,
                                std::optional<std::vector<core::ProjectTerms>> projects);
  struct Holder {
    mutable std::shared_mutex lock;
    std::shared_ptr<const ChatProjectList> list;
  };
  std::shared_ptr<Holder> holder_;
};

// Replaces the holder's list (nullopt clears it). Scans that hold a snapshot keep the old list.
void set_chat_projects(const ChatProjects& holder, std::optional<std::vector<core::ProjectTerms>> projects);

// Lower-cases the text and collects its compound tokens.
ChatText tokenize_chat_text(std::string_view text);

// The comparison key of a term: lower-cased, without white space, "-", "." and "_".
std::string normalize_term(std::string_view term);

MatchTerm prepare_match_term(std::string_view term);

// Whether the text mentions the term: as a compound token equal to the term without separators,
// or as the spaced term standing between non-token bytes. Terms shorter than 4 UTF-16 code units
// (without separators) never match.
bool term_matches(const ChatText& text, std::string_view term);
bool term_matches(const ChatText& text, const MatchTerm& term);

// A project of a list that the text mentions, with the indexes (into its prepared terms) of the
// terms that matched, in term order.
struct ProjectMatch {
  std::size_t project = 0;  // index into the list
  std::vector<std::size_t> terms;
};

// Steps through the list from `cursor` to the next project with at least one matching term and
// leaves `cursor` after it; nullopt when no further project matches.
std::optional<ProjectMatch> next_project_match(const ChatText& text, const ChatProjectList& list,
                                               std::size_t& cursor);

// Lets the text cast at most one vote: for the one project it clearly mentions. A mention covered
// by a longer mention (of any project) does not count; when the remaining mentions name different
// terms, or several projects share the same term and not exactly one of them is personal, nobody
// gets the vote.
void vote_chat_project(ChatVotes& votes, std::string_view text, const ChatProjectList& list);

// The project with the most votes; nullopt when there are none or the lead is shared.
std::optional<std::string> pick_chat_project(const ChatVotes& votes);

// A session's votes and the scan's list snapshot, as handed to line readers.
struct ChatVoteContext {
  ChatVotes* votes = nullptr;
  const ChatProjectList* projects = nullptr;
};

// A callable that votes one text into the context's votes with its list.
std::function<void(const std::string&)> chat_vote_callback(ChatVoteContext context);

}  // namespace kestrum::probes
