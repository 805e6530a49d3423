// A temporary home laid out like the AI tools' stores on Linux, with a clock the test moves by
// hand, for the probes that follow session logs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "support/probe_fakes.h"
#include "support/source_tree.h"
#include "probes/chat_match.h"
#include "probes/probe.h"
#include "support/temp_home.h"

namespace kestrum::probes::test {

namespace fs = std::filesystem;

// Text as the content of a JSON string (Windows paths' "\\" escaped).
inline std::string json_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// Committed sample logs; "@HOME@" in them stands for the temporary home. On Windows the path that
// follows it is written as the tools write it there, with "\\" between its parts.
inline std::string fixture_text(std::string_view name, const fs::path& home) {
  std::string text = kestrum::test::read_file(kestrum::test::fixtures_dir() / "logprobes" / name);
  EXPECT_FALSE(text.empty()) << name;
  const std::string home_text = json_text(home.string());
  const std::string marker = "@HOME@";
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
    text.replace(at, marker.size(), home_text);
    at += home_text.size();
#ifdef _WIN32
    for (; at < text.size() && text[at] != '"'; ++at) {
      if (text[at] == '/') text.replace(at++, 1, "\\\\");
    }
#endif
  }
  return text;
}

// The text split after each line feed (a last piece without one is kept as it is).
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::size_t end = lf == std::string::npos ? text.size() : lf + 1;
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

// Creates or replaces the file (and its folders).
inline void put(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Makes a named pipe at `path` with the system's mkfifo tool; false where there is none.
inline bool make_fifo(const fs::path& path) {
  const std::string cmd = "mkfifo '" + path.string() + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

inline void append(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

struct LogHome {
  kestrum::test::TempHome home;
  FakeClock clock;
  FakeEnvironment env;
  ChatProjects projects;

  LogHome() {
    env.home(home.path());
    now();
  }

  const fs::path& path() const { return home.path(); }

  fs::path write(const fs::path& rel, std::string_view content) const { return home.write(rel, content); }

  // A repository at `rel` (a folder holding ".git").
  fs::path repo(const fs::path& rel) const {
    fs::create_directories(home.path() / rel / ".git");
    return (home.path() / rel).make_preferred();
  }

  // The next collector tick: 30 s later on the monotonic clock, and the wall clock a second past
  // the real time, so that files just written count as written a moment ago.
  void now() {
    advance_monotonic(clock, std::chrono::seconds(30));
    set_wall_to_real_time(clock, std::chrono::seconds(1));
  }


  void set_projects(std::vector<std::pair<std::string, std::string>> id_names) {
    std::vector<core::ProjectTerms> list;
    for (auto& [id, name] : id_names) {
      core::ProjectTerms p;
      p.id = id;
      p.name = name;
      list.push_back(std::move(p));
    }
    set_chat_projects(projects, std::move(list));
  }
};

// The samples of one scan by external id (the last one wins when two share an id).
inline std::map<std::string, AiSample> by_id(const std::vector<AiSample>& samples) {
  std::map<std::string, AiSample> out;
  for (const AiSample& s : samples) out[s.external_id] = s;
  return out;
}

// What one scan should report for one session; members left empty are not checked.
struct Expect {
  bool present = true;
  SampleState state = SampleState::Working;
  bool active = false;
  std::uint64_t tokens = 0;
  double cost = 0.0;
  std::optional<std::optional<std::string>> model = {};
  std::optional<std::optional<std::string>> project = {};
  std::optional<std::optional<std::string>> chat = {};
};

// One scan of a scenario: what changes before it, and what the scan reports.
struct Step {
  const char* what;
  std::function<void()> act;
  Expect expect;
};

// Runs the steps, one scan each (a collector tick apart), checking the sample whose external id is
// `id` (the last one when several share it).
inline void run_steps(LogHome& home, Probe& probe, const std::string& id, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.act) step.act();
    home.now();
    const auto samples = by_id(probe.scan());
    auto it = samples.find(id);
    ASSERT_EQ(it != samples.end(), step.expect.present);
    if (!step.expect.present) continue;
    const AiSample& s = it->second;
    EXPECT_EQ(s.tool, probe.name());
    EXPECT_EQ(s.source, "probe");
    EXPECT_EQ(s.state, step.expect.state);
    EXPECT_EQ(s.active, step.expect.active);
    EXPECT_EQ(s.tokens, step.expect.tokens);
    EXPECT_DOUBLE_EQ(s.cost_usd, step.expect.cost);
    if (step.expect.model) {
      EXPECT_EQ(s.model, *step.expect.model);
    }
    if (step.expect.project) {
      EXPECT_EQ(s.project_path, *step.expect.project);
    }
    if (step.expect.chat) {
      EXPECT_EQ(s.chat_project_id, *step.expect.chat);
    }
    EXPECT_FALSE(s.elapsed_sec);
    EXPECT_FALSE(s.title);
  }
}

inline constexpr std::optional<std::string> kNone = std::nullopt;

}  // namespace kestrum::probes::test
