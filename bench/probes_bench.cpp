// The cost of letting one chat text vote: vote_chat_project on a 10 KiB text against project lists
// of 10, 50 and 200 projects (each with a name, three keywords and two title terms), the list
// prepared once as the shared holder does.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "probes/chat_match.h"

namespace {

using kestrum::ProjectTerms;
using kestrum::probes::ChatProjectList;
using kestrum::probes::ChatVotes;

const char* const kWords[] = {"atlas", "nimbus", "harbor", "quartz", "ember", "delta", "orbit", "cedar",
                              "lumen", "pixel", "vertex", "summit", "falcon", "prism", "tundra", "zephyr",
                              "cobalt", "mosaic", "beacon", "ripple"};
constexpr std::size_t kWordCount = std::size(kWords);

std::vector<ProjectTerms> make_projects(std::size_t n) {
  std::vector<ProjectTerms> out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string a = kWords[i % kWordCount];
    const std::string b = kWords[(i / kWordCount + 3 * i + 1) % kWordCount];
    const std::string num = std::to_string(i);
    ProjectTerms p;
    p.id = "prj_" + num;
    p.name = a + " " + b + " " + num;
    p.personal = i % 7 == 0;
    p.keywords = {a + "-" + b + num, b + "_svc" + num, a + num + "db"};
    p.title_terms = {"The " + a + " " + b + " App " + num, b + "." + a + num};
    out.push_back(std::move(p));
  }
  return out;
}

// A chat message of about 10 KiB: prose, code identifiers, paths and one clear mention of project 3.
std::string make_text(bool non_ascii) {
  static const char* const kProse[] = {
      "please", "refactor", "the", "handler", "so", "that", "it", "retries", "when", "the", "upstream",
      "returns", "a", "timeout", "and", "logs", "the", "error", "with", "context", "src/server/routes.ts",
      "user_id", "fetchOrders()", "config.yaml", "README.md", "v2.3.1", "node_modules", "TODO:", "fix",
      "tests", "failing", "on", "CI", "because", "of", "flaky", "network", "calls"};
  std::string text;
  std::size_t i = 0;
  while (text.size() < 10 * 1024) {
    text += kProse[i % std::size(kProse)];
    text += (i % 13 == 12) ? ".\n" : " ";
    if (non_ascii && i % 29 == 0) text += "Größe naïve café \u2014 \U0001F680 ";
    if (i == 400) text += "working on quartz-harbor3 today ";
    ++i;
  }
  return text;
}

void BM_VoteChatProject(benchmark::State& state, bool non_ascii) {
  const ChatProjectList list(make_projects(static_cast<std::size_t>(state.range(0))));
  const std::string text = make_text(non_ascii);
  ChatVotes votes;
  for (auto _ : state) {
    kestrum::probes::vote_chat_project(votes, text, list);
    benchmark::DoNotOptimize(votes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["text_bytes"] = static_cast<double>(text.size());
}

void BM_PrepareProjectList(benchmark::State& state) {
  const std::vector<ProjectTerms> projects = make_projects(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    ChatProjectList list(projects);
    benchmark::DoNotOptimize(&list);
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_VoteChatProject, ascii_10KiB, false)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VoteChatProject, mixed_10KiB, true)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrepareProjectList)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
