#include "probes/chat_match.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <climits>
#include <mutex>
#include <unordered_set>

#include "core/utf8.h"

namespace kestrum::probes {
namespace {

constexpr std::array<bool, 256> kTokenBytes = [] {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = true;
  return t;
}();

inline bool is_token_byte(char c) { return kTokenBytes[static_cast<unsigned char>(c)]; }
inline bool is_joiner(char c) { return c == '-' || c == '.' || c == '_'; }

// Unicode's default lower-case conversion with full mappings (so "İ" becomes two characters and a
// final sigma becomes "ς").
std::string unicode_lower(std::string_view s) {
  std::string out(s);
  unsigned char high = 0;
  for (char& c : out) {
    high |= static_cast<unsigned char>(c);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (high < 0x80) return out;  // ASCII: done
  if (s.size() > static_cast<std::size_t>(INT32_MAX)) return out;  // beyond what ICU takes at once

  std::string valid;
  if (!is_valid_utf8(s)) {
    valid = to_utf8_lossy(s);
    s = valid;
  }
  out.clear();
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(s.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink,
                            nullptr, status);
  if (U_FAILURE(status)) return std::string(s);
  return out;
}

// Decodes the code point at s[i] and moves i past it.
UChar32 next_code_point(std::string_view s, std::size_t& i) {
  UChar32 c;
  auto idx = static_cast<int32_t>(i);
  U8_NEXT(s.data(), idx, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(idx);
  return c;
}

bool is_white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_code_point(s, next))) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    auto idx = static_cast<int32_t>(end);
    UChar32 c;
    U8_PREV(s.data(), 0, idx, c);
    if (!is_white_space(c)) break;
    end = static_cast<std::size_t>(idx);
  }
  return s.substr(begin, end - begin);
}

std::size_t utf16_length(std::string_view s) {
  std::size_t n = 0;
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b & 0xC0) != 0x80) ++n;  // a lead byte starts a character
    if (b >= 0xF0) ++n;           // four-byte sequences lie above U+FFFF: two code units
  }
  return n;
}

// Lookup tables over one text so that the terms of a whole list are tested quickly; the answers
// are those of the plain search.
//
// An occurrence of a term counts only between non-token bytes. So when the term starts with a
// run of token bytes followed by a non-token byte (or ends there), a counting occurrence starts
// exactly where a maximal run of token bytes of the text starts, and that run equals the term's
// first run. Such terms are looked up by their first run instead of searched for.
struct TextIndex {
  static constexpr std::uint32_t kNone = UINT32_MAX;
  struct Run {
    std::uint32_t start;
    std::uint32_t next_same;  // the next run with the same bytes, or kNone
  };
  struct Chain {
    std::uint32_t first;
    std::uint32_t last;
  };
  std::vector<Run> runs;
  std::unordered_map<std::string_view, Chain> chains;  // maximal runs of token bytes in `lower`
  std::unordered_set<std::string_view> joined;         // the compound tokens

  explicit TextIndex(const ChatText& text) {
    const std::string_view s = text.lower;
    chains.reserve(s.size() / 16);
    std::size_t i = 0;
    while (i < s.size()) {
      if (!is_token_byte(s[i])) {
        ++i;
        continue;
      }
      const std::size_t start = i;
      while (i < s.size() && is_token_byte(s[i])) ++i;
      const auto index = static_cast<std::uint32_t>(runs.size());
      runs.push_back(Run{static_cast<std::uint32_t>(start), kNone});
      auto [it, inserted] = chains.try_emplace(s.substr(start, i - start), Chain{index, index});
      if (!inserted) {
        runs[it->second.last].next_same = index;
        it->second.last = index;
      }
    }
    joined.reserve(text.joined_tokens.size());
    for (const std::string& t : text.joined_tokens) joined.insert(t);
  }
};

bool counts_at(const std::string& lower, std::size_t at, const std::string& spaced) {
  if (lower.compare(at, spaced.size(), spaced) != 0) return false;
  const std::size_t after = at + spaced.size();
  const bool before_ok = at == 0 || !is_token_byte(lower[at - 1]);
  const bool after_ok = after >= lower.size() || !is_token_byte(lower[after]);
  return before_ok && after_ok;
}

bool spaced_occurs(const std::string& lower, const std::string& spaced) {
  std::size_t first_len = 1;
  const auto lead = static_cast<unsigned char>(spaced[0]);
  if (lead >= 0xF0) first_len = 4;
  else if (lead >= 0xE0) first_len = 3;
  else if (lead >= 0xC0) first_len = 2;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = lower.find(spaced, from);
    if (at == std::string::npos) return false;
    if (counts_at(lower, at, spaced)) return true;
    from = at + first_len;  // overlapping occurrences are tried too
  }
}

bool matches(const ChatText& text, const TextIndex* index, const MatchTerm& term) {
  if (!term.long_enough) return false;
  if (index != nullptr) {
    if (index->joined.contains(term.joined)) return true;
    if (term.lead_run > 0) {
      auto it = index->chains.find(std::string_view(term.spaced).substr(0, term.lead_run));
      if (it == index->chains.end()) return false;
      if (term.lead_run == term.spaced.size()) return true;
      for (std::uint32_t r = it->second.first; r != TextIndex::kNone; r = index->runs[r].next_same) {
        if (counts_at(text.lower, index->runs[r].start, term.spaced)) return true;
      }
      return false;
    }
  } else {
    for (const std::string& t : text.joined_tokens) {
      if (t == term.joined) return true;
    }
  }
  return spaced_occurs(text.lower, term.spaced);
}

std::optional<ProjectMatch> next_match(const ChatText& text, const TextIndex* index,
                                       const ChatProjectList& list, std::size_t& cursor) {
  const auto prepared = list.prepared();
  while (cursor < prepared.size()) {
    const std::size_t at = cursor++;
    ProjectMatch m;
    m.project = at;
    const auto& terms = prepared[at].terms;
    for (std::size_t t = 0; t < terms.size(); ++t) {
      if (matches(text, index, terms[t].match)) m.terms.push_back(t);
    }
    if (!m.terms.empty()) return m;
  }
  return std::nullopt;
}

PreparedTerm prepare_term(const std::string& stored) {
  PreparedTerm t;
  t.utf16_length = utf16_length(stored);
  t.match = prepare_match_term(stored);
  t.as_text = tokenize_chat_text(stored);
  t.key = normalize_term(stored);
  return t;
}

}  // namespace

ChatProjectList::ChatProjectList(std::vector<ProjectTerms> projects) : projects_(std::move(projects)) {
  prepared_.reserve(projects_.size());
  for (const ProjectTerms& p : projects_) {
    PreparedProject pp;
    pp.terms.reserve(1 + p.keywords.size() + p.title_terms.size());
    pp.terms.push_back(prepare_term(p.name));
    for (const std::string& k : p.keywords) pp.terms.push_back(prepare_term(k));
    for (const std::string& k : p.title_terms) pp.terms.push_back(prepare_term(k));
    prepared_.push_back(std::move(pp));
  }
}

ChatProjects::ChatProjects() : holder_(std::make_shared<Holder>()) {}

std::shared_ptr<const ChatProjectList> ChatProjects::snapshot() const {
  std::shared_lock lock(holder_->lock);
  return holder_->list;
}

void set_chat_projects(const ChatProjects& holder, std::optional<std::vector<ProjectTerms>> projects) {
  std::shared_ptr<const ChatProjectList> next;
  if (projects) next = std::make_shared<const ChatProjectList>(std::move(*projects));
  {
    std::unique_lock lock(holder.holder_->lock);
    holder.holder_->list.swap(next);
  }
  // `next` now holds the previous list; it goes here unless a scan still holds a snapshot.
}

ChatText tokenize_chat_text(std::string_view text) {
  ChatText out;
  out.lower = unicode_lower(text);
  const std::string& s = out.lower;
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    if (!is_token_byte(s[i])) {
      ++i;
      continue;
    }
    // A token: runs of token bytes, joined by single "-", "." or "_" that have a token byte after
    // them. Any other byte ends it and is skipped by the walk.
    std::string joined;
    bool compound = false;
    std::size_t run_start = i;
    for (;;) {
      while (i < n && is_token_byte(s[i])) ++i;
      if (i + 1 < n && is_joiner(s[i]) && is_token_byte(s[i + 1])) {
        joined.append(s, run_start, i - run_start);
        compound = true;
        run_start = ++i;
        continue;
      }
      break;
    }
    if (compound) {
      joined.append(s, run_start, i - run_start);
      out.joined_tokens.push_back(std::move(joined));
    }
  }
  return out;
}

std::string normalize_term(std::string_view term) {
  const std::string lower = unicode_lower(term);
  std::string out;
  out.reserve(lower.size());
  std::size_t i = 0;
  while (i < lower.size()) {
    const std::size_t start = i;
    const UChar32 c = next_code_point(lower, i);
    if (is_white_space(c) || (c < 0x80 && is_joiner(static_cast<char>(c)))) continue;
    out.append(lower, start, i - start);
  }
  return out;
}

MatchTerm prepare_match_term(std::string_view term) {
  const std::string lower = unicode_lower(term);
  const std::string_view t = trim_white_space(lower);
  MatchTerm out;
  out.spaced.reserve(t.size());
  bool in_run = false;
  std::size_t i = 0;
  while (i < t.size()) {
    const std::size_t start = i;
    const UChar32 c = next_code_point(t, i);
    if (is_white_space(c) || (c < 0x80 && is_joiner(static_cast<char>(c)))) {
      if (!in_run) out.spaced.push_back(' ');
      in_run = true;
      continue;
    }
    in_run = false;
    out.spaced.append(t.substr(start, i - start));
  }
  out.joined.reserve(out.spaced.size());
  for (char c : out.spaced) {
    if (c != ' ') out.joined.push_back(c);
  }
  out.long_enough = utf16_length(out.joined) >= 4;
  while (out.lead_run < out.spaced.size() && is_token_byte(out.spaced[out.lead_run])) ++out.lead_run;
  return out;
}

bool term_matches(const ChatText& text, const MatchTerm& term) { return matches(text, nullptr, term); }

bool term_matches(const ChatText& text, std::string_view term) {
  return matches(text, nullptr, prepare_match_term(term));
}

std::optional<ProjectMatch> next_project_match(const ChatText& text, const ChatProjectList& list,
                                               std::size_t& cursor) {
  return next_match(text, nullptr, list, cursor);
}

// One text, at most one vote:
//  1. every project with a term the text mentions is a candidate, with its matched terms;
//  2. a matched term is dropped when a strictly longer matched term of any candidate contains it
//     ("acme" inside "acme web"), so the more specific mention wins;
//  3. each candidate keeps its longest remaining term (the first on a tie); one without any drops out;
//  4. when the kept terms differ (after normalizing), the text names different projects: no vote;
//  5. otherwise a single candidate wins; among several, the only personal one wins; else no vote.
void vote_chat_project(ChatVotes& votes, std::string_view text, const ChatProjectList& list) {
  const ChatText chat = tokenize_chat_text(text);
  const TextIndex index(chat);

  std::vector<ProjectMatch> candidates;
  std::size_t cursor = 0;
  while (auto m = next_match(chat, &index, list, cursor)) candidates.push_back(std::move(*m));
  if (candidates.empty()) return;

  const auto prepared = list.prepared();
  std::vector<const PreparedTerm*> pool;
  for (const ProjectMatch& c : candidates) {
    for (std::size_t t : c.terms) pool.push_back(&prepared[c.project].terms[t]);
  }

  struct Kept {
    std::size_t project;
    const PreparedTerm* term;
  };
  std::vector<Kept> kept;
  for (const ProjectMatch& c : candidates) {
    const PreparedTerm* best = nullptr;
    for (std::size_t t : c.terms) {
      const PreparedTerm& term = prepared[c.project].terms[t];
      bool covered = false;
      for (const PreparedTerm* p : pool) {
        if (p->utf16_length > term.utf16_length && term_matches(p->as_text, term.match)) {
          covered = true;
          break;
        }
      }
      if (covered) continue;
      if (best == nullptr || term.utf16_length > best->utf16_length) best = &term;
    }
    if (best != nullptr) kept.push_back({c.project, best});
  }
  if (kept.empty()) return;

  for (const Kept& k : kept) {
    if (k.term->key != kept.front().term->key) return;
  }

  const auto projects = list.projects();
  const ProjectTerms* winner = nullptr;
  if (kept.size() == 1) {
    winner = &projects[kept.front().project];
  } else {
    for (const Kept& k : kept) {
      if (!projects[k.project].personal) continue;
      if (winner != nullptr) return;  // two or more personal projects
      winner = &projects[k.project];
    }
    if (winner == nullptr) return;
  }
  std::uint32_t& count = votes[winner->id];
  if (count != UINT32_MAX) ++count;
}

std::optional<std::string> pick_chat_project(const ChatVotes& votes) {
  const std::string* best = nullptr;
  std::uint32_t top = 0;
  bool shared = false;
  for (const auto& [id, count] : votes) {
    if (best == nullptr || count > top) {
      best = &id;
      top = count;
      shared = false;
    } else if (count == top) {
      shared = true;
    }
  }
  if (best == nullptr || shared) return std::nullopt;
  return *best;
}

std::function<void(const std::string&)> chat_vote_callback(ChatVoteContext context) {
  return [context](const std::string& text) {
    if (context.votes != nullptr && context.projects != nullptr) {
      vote_chat_project(*context.votes, text, *context.projects);
    }
  };
}

}  // namespace kestrum::probes
