// Hostile session-log bytes against every log line reader. The bytes are cut into lines and
// repaired as the tail reader does; then each line goes to the claude-code reader (whose one-pass
// reading, response ids included, must agree exactly with the typed records, both through simdjson
// where the build has it and through the tree's own reader) and to the codex, pi, gemini-cli,
// claude-desktop, copilot and cursor readers, with chat matching on, whose line path must give what
// their tree form gives (the same record, the same votes). Nothing may crash, and the readers that
// report only a speaker must report nothing else.
#include <bit>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_targets.h"
#include "probes/chat_log.h"
#include "probes/chat_match.h"
#include "probes/claude_desktop.h"
#include "probes/claude_line.h"
#include "probes/codex.h"
#include "probes/copilot.h"
#include "probes/gemini_cli.h"
#include "probes/pi.h"
#include "probes/tail_reader.h"

namespace kestrum::fuzz {
namespace {

const probes::ChatProjectList& project_list() {
  static const probes::ChatProjectList* list = [] {
    std::vector<core::ProjectTerms> projects(2);
    projects[0].id = "a";
    projects[0].name = "acme-web";
    projects[0].keywords = {"checkout"};
    projects[1].id = "b";
    projects[1].name = "Billing Service";
    projects[1].personal = true;
    return new probes::ChatProjectList(std::move(projects));
  }();
  return *list;
}

bool only_role(const std::optional<probes::ParsedChatLine>& line) {
  return !line ||
         (line->tool_paths.empty() && !line->cwd && !line->model && line->tokens == 0 && line->cost_usd == 0.0);
}

using TreeParser = std::optional<probes::ParsedChatLine> (*)(std::string_view, std::optional<probes::ChatVoteContext>);

// The line read by a reader's line path and by its tree form, each with votes of its own: the
// line path's record, or aborts when the two differ (costs compared by their bits).
std::optional<probes::ParsedChatLine> read_both(std::string_view line, probes::ChatLineParser fast, TreeParser tree) {
  probes::ChatVotes fast_votes, tree_votes;
  auto a = fast(line, probes::ChatVoteContext{&fast_votes, &project_list()}, 0);
  const auto b = tree(line, probes::ChatVoteContext{&tree_votes, &project_list()});
  if (a.has_value() != b.has_value() || fast_votes != tree_votes) std::abort();
  if (a && (a->tool_paths != b->tool_paths || a->role != b->role || a->cwd != b->cwd || a->model != b->model ||
            a->tokens != b->tokens ||
            std::bit_cast<std::uint64_t>(a->cost_usd) != std::bit_cast<std::uint64_t>(b->cost_usd))) {
    std::abort();
  }
  return a;
}

}  // namespace

int log_lines(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string scratch;
  probes::ClaudeLine fast, tree, typed;
  probes::for_each_line(bytes, scratch, [&](std::string_view line) {
    for (bool with_chat : {true, false}) {
      probes::read_claude_line(line, with_chat, fast);
      probes::read_claude_line_tree(line, with_chat, tree);
      probes::read_claude_line_typed(line, with_chat, typed);
      if (!probes::same_claude_line(fast, typed) || !probes::same_claude_line(tree, typed)) std::abort();
    }
    const auto codex = read_both(line, probes::parse_codex_line, probes::parse_codex_line_tree);
    if (codex && (codex->tokens != 0 || codex->cost_usd != 0.0)) std::abort();
    if (!only_role(read_both(line, probes::parse_claude_desktop_line, probes::parse_claude_desktop_line_tree))) {
      std::abort();
    }
    if (!only_role(read_both(line, probes::parse_gemini_line, probes::parse_gemini_line_tree))) std::abort();
    if (!only_role(read_both(line, probes::parse_copilot_line, probes::parse_copilot_line_tree))) std::abort();
    if (!only_role(read_both(line, probes::parse_chat_line, probes::parse_chat_line_tree))) std::abort();
    (void)read_both(line, probes::parse_pi_line, probes::parse_pi_line_tree);
  });
  return 0;
}

}  // namespace kestrum::fuzz

#ifdef KESTRUM_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kestrum::fuzz::log_lines(data, size);
}
#endif
