// Chat-to-project matching: tokens, term tests, votes and the shared project list.
#include "probes/chat_match.h"

#include <gtest/gtest.h>

namespace kestrum::probes {
namespace {

ProjectTerms project(std::string id, std::string name, bool personal = false,
                     std::vector<std::string> keywords = {}, std::vector<std::string> title_terms = {}) {
  ProjectTerms p;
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
  };
  for (const Case& c : cases) {
    EXPECT_EQ(term_matches(tokenize_chat_text(c.text), c.term), c.match) << c.term << " in " << c.text;
    // Voting looks terms up through an index over the text; it must agree with the plain test.
    ChatVotes votes;
    vote_chat_project(votes, c.text, ChatProjectList({project("p", c.term)}));
    EXPECT_EQ(votes.size(), c.match ? 1u : 0u) << "vote: " << c.term << " in " << c.text;
  }
}

TEST(NormalizeTerm, DropsCaseSpacesAndJoiners) {
  EXPECT_EQ(normalize_term("My-App.Web_x y"), "myappwebxy");
  EXPECT_EQ(normalize_term("ACME\u3000Corp"), "acmecorp");
  EXPECT_EQ(normalize_term("My App"), normalize_term("my-app"));
}

struct VoteCase {
  const char* label;
  std::vector<ProjectTerms> projects;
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
  set_chat_projects(holder, std::vector<ProjectTerms>{project("a", "Alpha")});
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
