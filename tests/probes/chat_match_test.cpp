// Chat-to-project matching: tokens, term tests, votes and the shared project list.
#include "probes/chat_match.h"

#include <gtest/gtest.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/utf8.h>

#include <random>

#include "core/utf8.h"

namespace kestrum::probes {
namespace {

core::ProjectTerms project(std::string id, std::string name, bool personal = false,
                     std::vector<std::string> keywords = {}, std::vector<std::string> title_terms = {}) {
  core::ProjectTerms p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.personal = personal;
  p.keywords = std::move(keywords);
  p.title_terms = std::move(title_terms);
  return p;
}

TEST(ChatText, CompoundTokensKeepOnlyJoinedRuns) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"my-app.web", {"myappweb"}},
      {"foo", {}},
      {"a--b", {}},
      {"x-", {}},
      {"Deploy My_App and the-api", {"myapp", "theapi"}},
      {"a-b a-b", {"ab", "ab"}},  // duplicates kept
      {"é-b a-é", {}},            // bytes of non-ASCII characters are never token bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tokenize_chat_text(c.text).joined_tokens, c.tokens) << c.text;
  }
  EXPECT_EQ(tokenize_chat_text("MY.APP!").lower, "my.app!");
}

TEST(ChatText, LowerCaseIsUnicodesFullMapping) {
  // "İ" becomes "i" + combining dot, a final sigma becomes "ς", the Kelvin sign becomes ASCII "k".
  EXPECT_EQ(tokenize_chat_text("\u0130").lower, "i\u0307");
  EXPECT_EQ(tokenize_chat_text("\u039F\u0394\u039F\u03A3").lower, "\u03BF\u03B4\u03BF\u03C2");
  EXPECT_EQ(tokenize_chat_text("\u212A-8s").joined_tokens, std::vector<std::string>{"k8s"});
}

// ICU's own conversion of a whole text, as the reference for the library's lower-casing (which
// converts most texts character by character).
std::string icu_lower(std::string_view s) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr,
                            status);
  EXPECT_TRUE(U_SUCCESS(status));
  return out;
}

std::string utf8_of(UChar32 c) {
  char buf[U8_MAX_LENGTH];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, c);
  return std::string(buf, static_cast<std::size_t>(n));
}

TEST(ChatText, LowerCaseAgreesWithIcuForEveryCharacter) {
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string s = "Q" + utf8_of(c) + "x";
    const std::string ours = tokenize_chat_text(s).lower;
    if (ours != icu_lower(s)) {
      ADD_FAILURE() << "U+" << std::hex << c;
      return;
    }
  }
}

TEST(ChatText, LowerCaseAgreesWithIcuInContext) {
  // Sigmas between and beside letters, marks and punctuation; the dotted capital I; characters
  // whose lower case is longer or shorter in UTF-8; invalid bytes (repaired first).
  const std::vector<std::string> pieces = {
      "A", "z", " ", "'", ".", "-", "1", "\u03A3", "\u03C3", "\u0130", "I", "\u0307", "\u0301",
      "\u00C9", "\u1E9E", "\u1F88", "\u023A", "\u2C65", "\U00010400", "\U0001F600", "\u212A", "\u0391",
      "\u00AD", "\xFF", "\xCE", "\u3000"};
  std::mt19937 rng(7);
  for (int n = 0; n < 20000; ++n) {
    std::string s;
    const int len = static_cast<int>(rng() % 9);
    for (int k = 0; k < len; ++k) s += pieces[rng() % pieces.size()];
    EXPECT_EQ(tokenize_chat_text(s).lower, icu_lower(core::to_utf8_lossy(s))) << s;
  }
}

// Long texts, as chat messages are, where most characters are ASCII and a few are not: the same
// as ICU's conversion of the whole text.
TEST(ChatText, LongTextsLowerAsIcuDoes) {
  const std::vector<std::string> pieces = {
      "Hello ", "WORLD ", "Mixed-Case_Words. ", "@[\\]^`{|}~ ", "0123456789 ", "\u00C9t\u00E9 ", "\u0130stanbul ",
      "\u023A\u2C65 ", "\u1E9E", "\u212A", "\U0001F600", "\u0391\u0392 ", "AZaz@[",
      // Two texts in three go without these, the ones that need ICU's whole-text conversion.
      "\xFF", "\u03A3\u03C3 "};
  std::mt19937 rng(11);
  for (int n = 0; n < 3000; ++n) {
    std::string s;
    const int len = 1 + static_cast<int>(rng() % 40);
    for (int k = 0; k < len; ++k) s += pieces[rng() % (pieces.size() - (n % 3 == 0 ? 0 : 2))];
    ASSERT_EQ(tokenize_chat_text(s).lower, icu_lower(core::to_utf8_lossy(s))) << s;
  }
}

TEST(TermMatches, Table) {
  struct Case {
    const char* term;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      // Three characters never match, four can.
      {"app", "the app", false},
      {"apps", "the apps", true},
      // Spaced form found by search, joined form found through compound tokens.
      {"My-App", "working on my-app", true},
      {"My-App", "my_app", true},
      {"My-App", "MY.APP!", true},
      {"My-App", "my app is slow", true},
      {"My-App", "myapp", false},
      {"My-App", "my  app", false},  // the text keeps its own separators
      {"myapp", "my-app", true},
      {"myapp", "myapp", true},
      // Boundaries: a token byte next to the occurrence spoils it.
      {"acme", "acmecorp", false},
      {"acme", "megacme", false},
      {"acme", "acme's", true},
      {"acme", "(acme)", true},
      {"acme", "acme at the start", true},
      {"acme", "at the end acme", true},
      {"acme", "\u00E9acme", true},
      {"acme", "acme\u00E9", true},
      // After an occurrence that does not count the search resumes one character later.
      {"aa aa", "xaa aa aa", true},
      {"aa aa", "xaa aa", false},
      // Unicode white space separates and is trimmed; case is folded by Unicode rules.
      {"\u3000Acme\u00A0Web\u2003", "the acme web dashboard", true},
      {"acme\u00A0web", "acme-web", true},
      {"\u212Aube", "kube", true},
      // Empty and all-separator terms; UTF-16 length decides "long enough".
      {"", "anything", false},
      {" -._ ", "anything", false},
      {"ab\u00E9", "ab\u00E9", false},
      {"ab\U0001F600", "ab\U0001F600", true},
      {"-acme", "x, acme", true},   // a leading "-" becomes a leading space
      {"-acme", "acme", false},
      // Terms that start with a character other than a letter or digit are searched for.
      {"\u00DCber Tool", "the \u00FCber tool works", true},
      {"\u00DCber Tool", "the \u00FCber-tool", false},
      {"\u00E9clair", "an \u00C9CLAIR", true},
      // Terms that start with a word are looked up by that word, then compared whole.
      {"the acme", "see the acme", true},
      {"the acme", "see the acmes", false},
      {"the acme", "the the acme", true},
      {"the acme", "bathe acme", false},
      {"acme w", "acme w", true},
      {"acme web app", "acme web ap", false},
      {"a-b-c-d", "a.b.c.d", true},
      {"acme-", "acme -x", true},  // a trailing "-" becomes a trailing space
      {"acme-", "acme", false},
      {"acme-", "acme-x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(term_matches(tokenize_chat_text(c.text), c.term), c.match) << c.term << " in " << c.text;
    // Voting looks terms up through an index over the text; it must agree with the plain test.
    ChatVotes votes;
    vote_chat_project(votes, c.text, ChatProjectList({project("p", c.term)}));
    EXPECT_EQ(votes.size(), c.match ? 1u : 0u) << "vote: " << c.term << " in " << c.text;
  }
}

// The documented vote, step by step, on the plain term test: the reference for the lookups
// through the list's term index that vote_chat_project uses.
std::size_t utf16_units(std::string_view s) {
  std::size_t n = 0;
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b & 0xC0) != 0x80) ++n;
    if (b >= 0xF0) ++n;
  }
  return n;
}

std::optional<std::string> reference_vote(std::string_view text, const ChatProjectList& list) {
  const ChatText chat = tokenize_chat_text(text);
  const auto projects = list.projects();
  auto term_text = [&](std::size_t p, std::size_t t) -> const std::string& {
    const core::ProjectTerms& pr = projects[p];
    if (t == 0) return pr.name;
    if (t <= pr.keywords.size()) return pr.keywords[t - 1];
    return pr.title_terms[t - 1 - pr.keywords.size()];
  };
  std::vector<ProjectMatch> candidates;
  std::size_t cursor = 0;
  while (auto m = next_project_match(chat, list, cursor)) candidates.push_back(*m);
  std::vector<std::string> pool;
  for (const ProjectMatch& c : candidates) {
    for (std::size_t t : c.terms) pool.push_back(term_text(c.project, t));
  }
  std::vector<std::pair<std::size_t, std::string>> kept;
  for (const ProjectMatch& c : candidates) {
    std::optional<std::string> best;
    for (std::size_t t : c.terms) {
      const std::string& term = term_text(c.project, t);
      bool covered = false;
      for (const std::string& q : pool) {
        if (utf16_units(q) > utf16_units(term) && term_matches(tokenize_chat_text(q), term)) covered = true;
      }
      if (!covered && (!best || utf16_units(term) > utf16_units(*best))) best = term;
    }
    if (best) kept.emplace_back(c.project, *best);
  }
  if (kept.empty()) return std::nullopt;
  for (const auto& k : kept) {
    if (normalize_term(k.second) != normalize_term(kept.front().second)) return std::nullopt;
  }
  if (kept.size() == 1) return projects[kept.front().first].id;
  std::optional<std::string> winner;
  for (const auto& k : kept) {
    if (!projects[k.first].personal) continue;
    if (winner) return std::nullopt;
    winner = projects[k.first].id;
  }
  return winner;
}

TEST(VoteChatProject, TermIndexAgreesWithThePlainTest) {
  const std::vector<std::string> terms = {
      "Acme", "acme web", "Acme-Web", "the acme", "ACME  ", "my_app", "My App", "myapp", "app", "apps",
      "k8s-ops", "\u212Aube", "kube", "\u00DCber Tool", "\u00FCber-tool", "-acme", "caf\u00E9",
      "na\u00EFve caf\u00E9", "\u00E9clair", "ab\U0001F600", "aa aa", "web", "the web app", "x.y.z.w",
      "Billing", "Billing Service", "billing-service", "acme-", "Acme\u00C9", "web_", "\u03A3\u03AF\u03C3\u03C5\u03C6\u03BF\u03C2",
      "\u0130stanbul", " ", "", "-._", "the", "acme web app", "web app", "ops"};
  const std::vector<std::string> words = {
      "the", "a", "acmecorp", "megacme", "webs", "(acme)", "acme's", "\u00C9CLAIR", "x", "on", "my", "service",
      "tool", "\u00FCber", "ops", "app", "acme", "web", "kube", "k8s", "billing", "aa", "caf\u00E9",
      "na\u00EFve", "\U0001F600", "ab", "y", "z", "w", "istanbul", "i\u0307stanbul", "\u03C3\u03AF\u03C3\u03C5\u03C6\u03BF\u03C2"};
  const std::vector<std::string> separators = {" ", " ", " ", "  ", "-", ".", "_", ", ", "\u00E9", "/", "\u00A0",
                                               "\u3000", "!", "--", ""};
  std::mt19937 rng(11);
  auto pick = [&](const std::vector<std::string>& from) -> const std::string& { return from[rng() % from.size()]; };
  int voted = 0;
  for (int round = 0; round < 1000; ++round) {
    std::vector<core::ProjectTerms> projects;
    const int count = 1 + static_cast<int>(rng() % 6);
    for (int p = 0; p < count; ++p) {
      std::vector<std::string> keywords, titles;
      for (unsigned k = rng() % 3; k > 0; --k) keywords.push_back(pick(terms));
      for (unsigned k = rng() % 2; k > 0; --k) titles.push_back(pick(terms));
      projects.push_back(project("p" + std::to_string(p), pick(terms), rng() % 3 == 0, keywords, titles));
    }
    const ChatProjectList list(projects);
    for (int n = 0; n < 40; ++n) {
      std::string text;
      for (unsigned w = rng() % 8; w > 0; --w) {
        std::string word = rng() % 2 == 0 ? pick(words) : pick(terms);
        if (rng() % 4 == 0) {
          for (char& c : word) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
        text += word;
        text += pick(separators);
      }
      ChatVotes votes;
      vote_chat_project(votes, text, list);
      const std::optional<std::string> expected = reference_vote(text, list);
      if (expected) {
        ++voted;
        EXPECT_EQ(votes, (ChatVotes{{*expected, 1}})) << text;
      } else {
        EXPECT_TRUE(votes.empty()) << text;
      }
    }
  }
  EXPECT_GT(voted, 5000);  // the generated texts exercise real votes, not only misses
}

TEST(NormalizeTerm, DropsCaseSpacesAndJoiners) {
  EXPECT_EQ(normalize_term("My-App.Web_x y"), "myappwebxy");
  EXPECT_EQ(normalize_term("ACME\u3000Corp"), "acmecorp");
  EXPECT_EQ(normalize_term("My App"), normalize_term("my-app"));
}

struct VoteCase {
  const char* label;
  std::vector<core::ProjectTerms> projects;
  const char* text;
  std::optional<std::string> winner;
};

TEST(VoteChatProject, Table) {
  const VoteCase cases[] = {
      {"longer mention covers the shorter one",
       {project("acme", "Acme"), project("web", "Acme Web")},
       "the acme web dashboard",
       "web"},
      {"only one project mentioned", {project("acme", "Acme"), project("beta", "Beta")}, "fix acme login", "acme"},
      {"keywords and title terms match too",
       {project("p", "Zeta", false, {"billing-service"}, {"Invoice Tool"})},
       "the invoice tool is slow",
       "p"},
      {"same term: the only personal project wins",
       {project("work", "acme"), project("mine", "Acme", true)},
       "acme again",
       "mine"},
      {"same term, both personal", {project("a", "Acme", true), project("b", "acme", true)}, "acme", std::nullopt},
      {"same term, neither personal", {project("a", "Acme"), project("b", "acme")}, "acme", std::nullopt},
      {"two projects mentioned", {project("a", "Alpha"), project("b", "Beta")}, "alpha and beta", std::nullopt},
      {"no project mentioned", {project("a", "Alpha")}, "nothing here", std::nullopt},
      {"equal after normalizing", {project("a", "My App"), project("b", "my-app", true)}, "my-app", "b"},
      // Lengths are counted on the stored terms: "ACME  " is longer than "acme" and covers it.
      {"stored length decides coverage", {project("a", "acme"), project("b", "ACME  ")}, "acme", "b"},
      {"a project's own longer term covers its shorter one",
       {project("a", "Acme", false, {"Acme Web"}), project("b", "Acme Mobile")},
       "acme web",
       "a"},
  };
  for (const VoteCase& c : cases) {
    ChatProjectList list(c.projects);
    ChatVotes votes;
    vote_chat_project(votes, c.text, list);
    if (c.winner) {
      EXPECT_EQ(votes, (ChatVotes{{*c.winner, 1}})) << c.label;
    } else {
      EXPECT_TRUE(votes.empty()) << c.label;
    }
  }
}

TEST(VoteChatProject, VotesAccumulate) {
  ChatProjectList list({project("a", "Alpha"), project("b", "Beta")});
  ChatVotes votes;
  vote_chat_project(votes, "alpha", list);
  vote_chat_project(votes, "alpha again", list);
  vote_chat_project(votes, "beta", list);
  EXPECT_EQ(votes, (ChatVotes{{"a", 2}, {"b", 1}}));
  EXPECT_EQ(pick_chat_project(votes), "a");

  auto vote = chat_vote_callback(ChatVoteContext{&votes, &list});
  vote("beta");
  EXPECT_EQ(pick_chat_project(votes), std::nullopt);
}

TEST(NextProjectMatch, ListsMatchedTermsInOrder) {
  ChatProjectList list({project("a", "Alpha", false, {"gamma"}), project("b", "Beta"),
                        project("c", "Gamma", false, {"nope"}, {"alpha"})});
  const ChatText text = tokenize_chat_text("alpha gamma");
  std::size_t cursor = 0;
  auto first = next_project_match(text, list, cursor);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->project, 0u);
  EXPECT_EQ(first->terms, (std::vector<std::size_t>{0, 1}));
  auto second = next_project_match(text, list, cursor);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->project, 2u);
  EXPECT_EQ(second->terms, (std::vector<std::size_t>{0, 2}));
  EXPECT_FALSE(next_project_match(text, list, cursor));
}

TEST(PickChatProject, Table) {
  EXPECT_EQ(pick_chat_project({}), std::nullopt);
  EXPECT_EQ(pick_chat_project({{"a", 1}}), "a");
  EXPECT_EQ(pick_chat_project({{"a", 3}, {"b", 3}}), std::nullopt);
  EXPECT_EQ(pick_chat_project({{"a", 3}, {"b", 3}, {"c", 4}}), "c");
}

TEST(ChatProjects, SnapshotsOutliveReplacement) {
  ChatProjects holder;
  EXPECT_EQ(holder.snapshot(), nullptr);

  ChatProjects probe_handle = holder;  // a probe's clone shares the holder
  set_chat_projects(holder, std::vector<core::ProjectTerms>{project("a", "Alpha")});
  auto during_scan = probe_handle.snapshot();
  ASSERT_NE(during_scan, nullptr);

  set_chat_projects(holder, std::nullopt);
  EXPECT_EQ(probe_handle.snapshot(), nullptr);  // the next scan sees none
  ChatVotes votes;
  vote_chat_project(votes, "alpha", *during_scan);  // the running scan finishes with the old list
  EXPECT_EQ(pick_chat_project(votes), "a");
}

}  // namespace
}  // namespace kestrum::probes
