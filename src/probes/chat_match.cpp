#include "probes/chat_match.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <mutex>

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

// ASCII capitals of `text` lowered in place, eight bytes at a time; other bytes stay. Returns
// whether any byte was not ASCII.
bool lower_ascii_in_place(std::string& text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::uint64_t high = 0;
  char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    high |= w;
    // Per byte: the top bit of (b & 0x7F) + (0x80 - 'A') is set from 'A' on, that of
    // (b & 0x7F) + (0x80 - 'Z' - 1) from past 'Z' on; their difference marks 'A'..'Z', and only
    // ASCII bytes count. Neither sum carries into the next byte.
    const std::uint64_t heptets = w & (0x7F * kOnes);
    const std::uint64_t upper = ((heptets + (0x80 - 'A') * kOnes) ^ (heptets + (0x80 - 'Z' - 1) * kOnes)) & ~w & kHigh;
    w |= upper >> 2;  // 0x80 >> 2 is the case bit 0x20
    std::memcpy(p + i, &w, 8);
  }
  for (; i < n; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    high |= b;
    if (b >= 'A' && b <= 'Z') p[i] = static_cast<char>(b - 'A' + 'a');
  }
  return (high & kHigh) != 0;
}

// Unicode's default lower case of valid UTF-8 without a capital sigma, character by character:
// without a language, every character's full lower-case mapping is its simple one except for
// "İ" (U+0130, which becomes "i" and a combining dot), and only the capital sigma (U+03A3, "σ" or
// final "ς") depends on its neighbours. `out` holds the text with its ASCII lowered already; the other
// characters are lowered in place (spliced where the lower case is longer or shorter in UTF-8).
// False when the text is not valid UTF-8 or holds a capital sigma; `out` is then unspecified.
bool lower_by_character(std::string& out) {
  std::size_t i = 0;  // in `out`, which differs from `s` in length only after a splice
  while (i < out.size()) {
    if (static_cast<unsigned char>(out[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    auto idx = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(out.data(), idx, static_cast<int32_t>(out.size()), c);
    i = static_cast<std::size_t>(idx);
    if (c < 0 || c == 0x3A3) return false;
    if (c == 0x130) {
      out.replace(start, i - start, "i\xCC\x87");
      i = start + 3;
      continue;
    }
    const UChar32 lower = u_tolower(c);
    if (lower == c) continue;
    char buf[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, lower);
    out.replace(start, i - start, buf, static_cast<std::size_t>(n));
    i = start + static_cast<std::size_t>(n);
  }
  return true;
}

// Unicode's default lower-case conversion with full mappings (so "İ" becomes two characters and a
// final sigma becomes "ς"), into `out` (whose storage is reused).
void unicode_lower_into(std::string_view s, std::string& out) {
  out.assign(s);
  if (!lower_ascii_in_place(out)) return;  // ASCII: done
  if (s.size() > static_cast<std::size_t>(INT32_MAX)) return;  // beyond what ICU takes at once
  if (lower_by_character(out)) return;

  std::string valid;
  if (!core::is_valid_utf8(s)) {
    valid = core::to_utf8_lossy(s);
    s = valid;
  }
  out.clear();
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(s.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink,
                            nullptr, status);
  if (U_FAILURE(status)) out.assign(s);
}

std::string unicode_lower(std::string_view s) {
  std::string out;
  unicode_lower_into(s, out);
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

bool counts_at(std::string_view lower, std::size_t at, std::string_view spaced) {
  if (lower.compare(at, spaced.size(), spaced) != 0) return false;
  const std::size_t after = at + spaced.size();
  const bool before_ok = at == 0 || !is_token_byte(lower[at - 1]);
  const bool after_ok = after >= lower.size() || !is_token_byte(lower[after]);
  return before_ok && after_ok;
}

bool spaced_occurs(std::string_view lower, std::string_view spaced) {
  std::size_t first_len = 1;
  const auto lead = static_cast<unsigned char>(spaced[0]);
  if (lead >= 0xF0) first_len = 4;
  else if (lead >= 0xE0) first_len = 3;
  else if (lead >= 0xC0) first_len = 2;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = lower.find(spaced, from);
    if (at == std::string_view::npos) return false;
    if (counts_at(lower, at, spaced)) return true;
    from = at + first_len;  // overlapping occurrences are tried too
  }
}

// The plain test: the joined form among the compound tokens, else a counting occurrence of the
// spaced form.
bool matches(const ChatText& text, const MatchTerm& term) {
  if (!term.long_enough) return false;
  for (const std::string& t : text.joined_tokens) {
    if (t == term.joined) return true;
  }
  return spaced_occurs(text.lower, term.spaced);
}

std::optional<ProjectMatch> next_match(const ChatText& text, const ChatProjectList& list, std::size_t& cursor) {
  const auto prepared = list.prepared();
  while (cursor < prepared.size()) {
    const std::size_t at = cursor++;
    ProjectMatch m;
    m.project = at;
    const auto& terms = prepared[at].terms;
    for (std::size_t t = 0; t < terms.size(); ++t) {
      if (matches(text, terms[t].match)) m.terms.push_back(t);
    }
    if (!m.terms.empty()) return m;
  }
  return std::nullopt;
}

// Up to 8 bytes of `s` (at most `k`, fewer when `s` is shorter) in a word, the rest zero.
std::uint64_t load_bytes(std::string_view s, std::size_t k) {
  std::uint64_t v = 0;
  std::memcpy(&v, s.data(), std::min(k, s.size()));
  return v;
}

std::uint64_t byte_mask(std::size_t k) {
  std::uint64_t mask = 0;
  std::memset(&mask, 0xFF, k);
  return mask;
}

// The hash of a word for the tables below: the word taken eight bytes at a time.
std::uint64_t word_hash(std::string_view word) {
  constexpr std::uint64_t kMul = 0xff51afd7ed558ccdULL;
  std::uint64_t h = word.size() * 0x9E3779B97F4A7C15ULL;
  std::size_t i = 0;
  for (; i + 8 <= word.size(); i += 8) {
    std::uint64_t v;
    std::memcpy(&v, word.data() + i, 8);
    h = (h ^ v) * kMul;
    h ^= h >> 32;
  }
  if (i < word.size()) {
    std::uint64_t v = 0;
    for (std::size_t k = 0; i + k < word.size(); ++k) {
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(word[i + k])) << (8 * k);
    }
    h = (h ^ v) * kMul;
    h ^= h >> 32;
  }
  return h;
}

// Words to the numbers of the terms filed under them: an open-addressing table that is built once
// and then only read. Texts look up every word they hold, and nearly all of them miss.
class WordTable {
 public:
  void build(const std::vector<std::pair<std::string_view, std::uint32_t>>& entries) {
    std::unordered_map<std::string_view, std::vector<std::uint32_t>> grouped;
    std::vector<std::string_view> order;
    for (const auto& [word, term] : entries) {
      auto [it, inserted] = grouped.try_emplace(word);
      if (inserted) order.push_back(word);
      it->second.push_back(term);
      if (!word.empty()) lengths_by_first_[static_cast<unsigned char>(word[0])] |= length_bit(word.size());
    }
    std::size_t size = 16;
    while (size < grouped.size() * 2) size *= 2;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
    slots_.assign(size, Slot{});
    for (std::string_view word : order) {
      const std::vector<std::uint32_t>& terms = grouped[word];
      const std::uint64_t h = word_hash(word);
      std::size_t i = index_of(h);
      while (slots_[i].count != 0) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = Slot{h, word, static_cast<std::uint32_t>(terms_.size()), static_cast<std::uint32_t>(terms.size())};
      terms_.insert(terms_.end(), terms.begin(), terms.end());
    }
    empty_ = order.empty();
  }

  bool empty() const { return empty_; }

  // False when no word of the table has the first byte and the length of `word` (most words of a
  // text are passed over on this alone, without hashing them).
  bool may_hold(std::string_view word) const {
    return !word.empty() && (lengths_by_first_[static_cast<unsigned char>(word[0])] & length_bit(word.size())) != 0;
  }

  // The terms filed under `word`, whose word_hash is `hash`.
  std::span<const std::uint32_t> find(std::string_view word, std::uint64_t hash) const {
    if (empty_) return {};
    for (std::size_t i = index_of(hash);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[i];
      if (slot.count == 0) return {};
      if (slot.hash == hash && slot.word == word) return {terms_.data() + slot.first, slot.count};
    }
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::string_view word;
    std::uint32_t first = 0;
    std::uint32_t count = 0;  // 0: an empty slot
  };

  static std::uint32_t length_bit(std::size_t length) { return std::uint32_t{1} << std::min<std::size_t>(length, 31); }

  std::size_t index_of(std::uint64_t hash) const {
    return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ULL) >> shift_);
  }

  std::vector<Slot> slots_;
  unsigned shift_ = 60;
  std::vector<std::uint32_t> terms_;
  bool empty_ = true;
  std::array<std::uint32_t, 256> lengths_by_first_{};  // bit min(length, 31) per first byte
};

PreparedTerm prepare_term(const std::string& stored) {
  PreparedTerm t;
  t.utf16_length = utf16_length(stored);
  t.match = prepare_match_term(stored);
  t.as_text = tokenize_chat_text(stored);
  t.key = normalize_term(stored);
  return t;
}

}  // namespace

// The terms of a list, numbered in list order (project by project, each project's terms in
// order), filed so that one walk over a text finds every term it mentions:
//  - a term is mentioned when its joined form is one of the text's compound tokens: terms are
//    filed by their joined form, and each compound token of the text is looked up;
//  - or when its spaced form stands between non-token bytes. When the spaced form starts with a
//    run of token bytes, such an occurrence starts where a maximal run of token bytes of the text
//    starts, and that run equals the term's first run (the byte after it is not a token byte in
//    either). Those terms are filed by their first run; each run of the text is looked up and the
//    terms found are compared there. The few terms whose spaced form starts otherwise (with a
//    space or a non-ASCII character) are searched for in every text.
// Terms shorter than 4 UTF-16 code units never match and are not filed.
struct ChatProjectList::TermIndex {
  std::vector<const PreparedTerm*> terms;  // by number
  std::vector<std::uint32_t> project_of;   // by number
  WordTable by_joined;
  WordTable by_first_run;
  // By number, for terms filed by their first run: up to 8 bytes of the spaced form that follow
  // the first run, and the mask of those bytes. Many terms can share a first run ("the ..."); this
  // passes over most of them without a full comparison.
  struct Rest {
    std::uint64_t bytes = 0;
    std::uint64_t mask = 0;
  };
  std::vector<Rest> rest;
  std::vector<std::uint32_t> searched;

  explicit TermIndex(std::span<const PreparedProject> prepared) {
    std::vector<std::pair<std::string_view, std::uint32_t>> joined, first_run;
    for (std::size_t p = 0; p < prepared.size(); ++p) {
      for (std::size_t t = 0; t < prepared[p].terms.size(); ++t) {
        const PreparedTerm& term = prepared[p].terms[t];
        const auto number = static_cast<std::uint32_t>(terms.size());
        terms.push_back(&term);
        project_of.push_back(static_cast<std::uint32_t>(p));
        const MatchTerm& m = term.match;
        if (!m.long_enough) continue;
        joined.emplace_back(m.joined, number);
        if (m.lead_run > 0) first_run.emplace_back(std::string_view(m.spaced).substr(0, m.lead_run), number);
        else searched.push_back(number);
      }
    }
    rest.resize(terms.size());
    for (const auto& [word, number] : first_run) {
      const std::string& spaced = terms[number]->match.spaced;
      const std::size_t k = std::min<std::size_t>(8, spaced.size() - word.size());
      rest[number] = Rest{load_bytes(std::string_view(spaced).substr(word.size()), k), byte_mask(k)};
    }
    by_joined.build(joined);
    by_first_run.build(first_run);
  }
};

ChatProjectList::ChatProjectList(std::vector<core::ProjectTerms> projects) : projects_(std::move(projects)) {
  prepared_.reserve(projects_.size());
  for (const core::ProjectTerms& p : projects_) {
    PreparedProject pp;
    pp.terms.reserve(1 + p.keywords.size() + p.title_terms.size());
    pp.terms.push_back(prepare_term(p.name));
    for (const std::string& k : p.keywords) pp.terms.push_back(prepare_term(k));
    for (const std::string& k : p.title_terms) pp.terms.push_back(prepare_term(k));
    prepared_.push_back(std::move(pp));
  }
  index_ = std::make_unique<const TermIndex>(prepared_);
}

ChatProjectList::~ChatProjectList() = default;

ChatProjects::ChatProjects() : holder_(std::make_shared<Holder>()) {}

std::shared_ptr<const ChatProjectList> ChatProjects::snapshot() const {
  std::shared_lock lock(holder_->lock);
  return holder_->list;
}

void set_chat_projects(const ChatProjects& holder, std::optional<std::vector<core::ProjectTerms>> projects) {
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

bool term_matches(const ChatText& text, const MatchTerm& term) { return matches(text, term); }

bool term_matches(const ChatText& text, std::string_view term) { return matches(text, prepare_match_term(term)); }

std::optional<ProjectMatch> next_project_match(const ChatText& text, const ChatProjectList& list,
                                               std::size_t& cursor) {
  return next_match(text, list, cursor);
}

namespace {

// What one thread reuses from text to text while voting (the storage of a large text is not kept).
struct VoteScratch {
  void trim() {
    constexpr std::size_t kKeep = 64 * 1024;
    if (lower.capacity() > kKeep) std::string().swap(lower);
    if (joined.capacity() > kKeep) std::string().swap(joined);
    if (hits.capacity() > kKeep) std::vector<std::uint32_t>().swap(hits);
  }

  std::string lower;
  std::string joined;
  std::vector<std::uint32_t> hits;  // numbers of the matched terms
  std::vector<const PreparedTerm*> pool;
  struct Candidate {
    std::uint32_t project;
    std::size_t first, end;  // its matched terms: pool[first, end)
  };
  std::vector<Candidate> candidates;
  struct Kept {
    std::uint32_t project;
    const PreparedTerm* term;
  };
  std::vector<Kept> kept;
};

// The numbers of the list's terms that `lower` (a lower-cased text) mentions, each once, in
// ascending order: the candidates of the documented walk with their matched terms, in order.
void find_mentioned_terms(const ChatProjectList::TermIndex& index, std::string_view lower, VoteScratch& scratch) {
  std::vector<std::uint32_t>& hits = scratch.hits;
  hits.clear();
  const std::size_t n = lower.size();
  std::size_t i = 0;
  // The same walk as tokenize_chat_text: maximal runs of token bytes, and the compound tokens
  // they form with single joiners.
  while (i < n) {
    if (!is_token_byte(lower[i])) {
      ++i;
      continue;
    }
    bool compound = false;
    std::size_t run_start = i;
    for (;;) {
      while (i < n && is_token_byte(lower[i])) ++i;
      // [run_start, i) is a maximal run of token bytes.
      const std::string_view run = lower.substr(run_start, i - run_start);
      const auto filed = index.by_first_run.may_hold(run) ? index.by_first_run.find(run, word_hash(run))
                                                          : std::span<const std::uint32_t>();
      if (!filed.empty()) {
        const std::uint64_t next = load_bytes(lower.substr(i), 8);
        for (std::uint32_t t : filed) {
          const MatchTerm& m = index.terms[t]->match;
          if (m.lead_run == m.spaced.size()) {
            hits.push_back(t);  // the term is this run
          } else if (((next ^ index.rest[t].bytes) & index.rest[t].mask) == 0 && counts_at(lower, run_start, m.spaced)) {
            hits.push_back(t);
          }
        }
      }
      if (i + 1 < n && is_joiner(lower[i]) && is_token_byte(lower[i + 1])) {
        if (!compound) scratch.joined.clear();
        scratch.joined.append(lower, run_start, i - run_start);
        compound = true;
        run_start = ++i;
        continue;
      }
      break;
    }
    if (compound) {
      scratch.joined.append(lower, run_start, i - run_start);
      if (index.by_joined.may_hold(scratch.joined)) {
        for (std::uint32_t t : index.by_joined.find(scratch.joined, word_hash(scratch.joined))) hits.push_back(t);
      }
    }
  }
  for (std::uint32_t t : index.searched) {
    if (spaced_occurs(lower, index.terms[t]->match.spaced)) hits.push_back(t);
  }
  std::sort(hits.begin(), hits.end());
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
}

}  // namespace

// One text, at most one vote:
//  1. every project with a term the text mentions is a candidate, with its matched terms;
//  2. a matched term is dropped when a strictly longer matched term of any candidate contains it
//     ("acme" inside "acme web"), so the more specific mention wins;
//  3. each candidate keeps its longest remaining term (the first on a tie); one without any drops out;
//  4. when the kept terms differ (after normalizing), the text names different projects: no vote;
//  5. otherwise a single candidate wins; among several, the only personal one wins; else no vote.
void vote_chat_project(ChatVotes& votes, std::string_view text, const ChatProjectList& list) {
  thread_local VoteScratch scratch;
  struct TrimWhenDone {
    VoteScratch& scratch;
    ~TrimWhenDone() { scratch.trim(); }
  } trim_when_done{scratch};
  unicode_lower_into(text, scratch.lower);
  const ChatProjectList::TermIndex& index = list.term_index();
  find_mentioned_terms(index, scratch.lower, scratch);
  if (scratch.hits.empty()) return;

  // The candidates in list order, each with its matched terms in term order; all of them pooled.
  auto& pool = scratch.pool;
  auto& candidates = scratch.candidates;
  pool.clear();
  candidates.clear();
  for (std::uint32_t t : scratch.hits) {
    const std::uint32_t project = index.project_of[t];
    if (candidates.empty() || candidates.back().project != project) {
      candidates.push_back({project, pool.size(), pool.size()});
    }
    pool.push_back(index.terms[t]);
    candidates.back().end = pool.size();
  }

  auto& kept = scratch.kept;
  kept.clear();
  for (const VoteScratch::Candidate& c : candidates) {
    const PreparedTerm* best = nullptr;
    for (std::size_t k = c.first; k < c.end; ++k) {
      const PreparedTerm& term = *pool[k];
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

  for (const VoteScratch::Kept& k : kept) {
    if (k.term->key != kept.front().term->key) return;
  }

  const auto projects = list.projects();
  const core::ProjectTerms* winner = nullptr;
  if (kept.size() == 1) {
    winner = &projects[kept.front().project];
  } else {
    for (const VoteScratch::Kept& k : kept) {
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
