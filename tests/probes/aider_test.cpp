// The aider probe over real history files in a temporary home.
#include "probes/aider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "support/probe_fakes.h"
#include "probes/registry.h"
#include "support/temp_home.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using test::FakeClock;
using test::FakeEnvironment;

constexpr const char* kName = ".aider.chat.history.md";

// A folder the search finds, as the system spells it (Windows: "\\" between every part).
std::string native(fs::path p) { return p.make_preferred().string(); }

struct Home {
  kestrum::test::TempHome home;
  FakeClock clock;
  FakeEnvironment env;
  fs::file_time_type now_ft;

  Home() {
    env.set_profile(home.path());
    const fs::path stamp = home.write("stamp", "");
    // A whole second, so that every age set from it is exact where file times are set in seconds
    // (the Windows build's standard library).
    fs::last_write_time(stamp, std::chrono::floor<std::chrono::seconds>(fs::last_write_time(stamp)));
    now_ft = fs::last_write_time(stamp);
    test::set_file_time(clock, test::last_write_of(stamp));
  }

  // A history file of `size` bytes under the home, last written `age` ago.
  fs::path history(const fs::path& rel_folder, std::size_t size, seconds age = seconds(1)) {
    const fs::path p = home.write(rel_folder / kName, std::string(size, '#'));
    fs::last_write_time(p, now_ft - age);
    return p;
  }

  AiderProbe probe() {
    AiderInputs in = aider_inputs(env);
    return AiderProbe(std::move(in.candidates), std::move(in.history_file), clock, env);
  }
};

std::vector<std::string> projects(const std::vector<AiSample>& samples) {
  std::vector<std::string> out;
  for (const AiSample& s : samples) out.push_back(s.project_path.value_or("<none>"));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AiderProbe, StatesFollowTheFileSize) {
  Home h;
  h.history("src/app", 100);
  AiderProbe probe = h.probe();
  ASSERT_TRUE(probe.is_available());

  struct Step {
    std::size_t size;
    SampleState state;
    bool active;
  };
  const Step steps[] = {{100, SampleState::Working, false},
                        {100, SampleState::Running, false},
                        {150, SampleState::Working, true},
                        {120, SampleState::Running, false},
                        {130, SampleState::Working, true}};  // against the smaller size remembered
  for (const Step& step : steps) {
    h.history("src/app", step.size);
    const std::vector<AiSample> samples = probe.scan();
    ASSERT_EQ(samples.size(), 1u);
    const AiSample& s = samples[0];
    EXPECT_EQ(s.state, step.state) << step.size;
    EXPECT_EQ(s.active, step.active) << step.size;
    EXPECT_EQ(s.tool, "aider");
    EXPECT_EQ(s.external_id, path_file_id(h.home.path() / "src/app" / kName));
    EXPECT_EQ(s.project_path, native(h.home.path() / "src/app"));
    EXPECT_FALSE(s.model || s.title || s.chat_project_id || s.elapsed_sec);
  }
}

TEST(AiderProbe, AQuietFileIsDroppedAndNewWhenWrittenAgain) {
  Home h;
  h.history("projects/p", 10);
  AiderProbe probe = h.probe();
  (void)probe.scan();
  EXPECT_EQ(probe.scan().at(0).state, SampleState::Running);
  h.history("projects/p", 10, seconds(601));
  EXPECT_TRUE(probe.scan().empty());
  h.history("projects/p", 10, seconds(600));
  const auto back = probe.scan();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].state, SampleState::Working);
  EXPECT_FALSE(back[0].active);
}

TEST(AiderProbe, FolderSearchDepthNamesAndSkippedFolders) {
  Home h;
  for (const char* rel : {"src/a/b/c/d", "src/a/b/c/d/e", "src/.venv/p", "src/.aider", "src/node_modules/m",
                          "src/target/t", "code/top"}) {
    h.history(rel, 5);
  }
  h.home.write("src/case/.Aider.chat.history.md", "x");
  h.home.write("src/ext/.aider.chat.history.md.bak", "x");
  h.history("src/old", 5, seconds(700));
  const fs::path home = h.home.path();
  AiderProbe probe = h.probe();
  EXPECT_EQ(projects(probe.scan()),
            (std::vector<std::string>{native(home / "code/top"), native(home / "src/.aider"),
                                      native(home / "src/a/b/c/d")}));
}

TEST(AiderProbe, TheVariablesFileIsAddedOnceAndKept) {
  Home h;
  const fs::path file = h.history("repos/r", 5);
  h.history("elsewhere/x", 7);
  // The same path text as the folder search finds: one sample.
  h.env.set_var("AIDER_CHAT_HISTORY_FILE", file.string());
  AiderProbe probe = h.probe();
  EXPECT_EQ(probe.scan().size(), 1u);

  // Spelled differently, the same file counts twice.
  h.env.set_var("AIDER_CHAT_HISTORY_FILE", (h.home.path() / "repos//r" / kName).string());
  // Its project is the folder as that path spells it.
  EXPECT_THAT(projects(probe.scan()), ::testing::UnorderedElementsAre(native(h.home.path() / "repos/r"),
                                                                       (h.home.path() / "repos//r").string()));

  // A file outside the usual folders; unset or empty later values keep it.
  h.env.set_var("AIDER_CHAT_HISTORY_FILE", (h.home.path() / "elsewhere/x" / kName).string());
  EXPECT_EQ(probe.scan().size(), 2u);
  h.env.set_var("AIDER_CHAT_HISTORY_FILE", "");
  EXPECT_EQ(projects(probe.scan()), (std::vector<std::string>{(h.home.path() / "elsewhere/x").string(),
                                                              native(h.home.path() / "repos/r")}));
  h.env.unset_var("AIDER_CHAT_HISTORY_FILE");
  EXPECT_EQ(probe.scan().size(), 2u);
}

TEST(AiderProbe, ABareFileNameHasTheEmptyProject) {
  Home h;
  h.history("cwd", 5);
  const fs::path old_cwd = fs::current_path();
  fs::current_path(h.home.path() / "cwd");
  h.env.set_var("AIDER_CHAT_HISTORY_FILE", kName);
  AiderProbe probe = h.probe();
  const auto samples = probe.scan();
  fs::current_path(old_cwd);
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].project_path, "");
}

TEST(AiderProbe, NewProjectsWaitForTheNextFolderSearch) {
  Home h;
  h.history("work/first", 5);
  AiderProbe probe = h.probe();
  EXPECT_EQ(probe.scan().size(), 1u);
  h.history("work/second", 5);
  test::advance_monotonic(h.clock, seconds(299));
  EXPECT_EQ(probe.scan().size(), 1u);
  test::advance_monotonic(h.clock, seconds(1));
  EXPECT_EQ(probe.scan().size(), 2u);
}

TEST(AiderProbe, Availability) {
  Home h;
  EXPECT_FALSE(h.probe().is_available());  // no usual folder, no variable
  fs::create_directories(h.home.path() / "dev");
  AiderProbe later = h.probe();
  EXPECT_TRUE(later.is_available());
  fs::remove(h.home.path() / "dev");
  EXPECT_FALSE(later.is_available());

  // Folders created after the registry was built are never searched.
  AiderProbe none = h.probe();
  h.history("git/g", 5);
  EXPECT_FALSE(none.is_available());
  EXPECT_TRUE(none.scan().empty());

  h.env.set_var("AIDER_CHAT_HISTORY_FILE", (h.home.path() / "git/g" / kName).string());
  AiderProbe with_file(std::vector<AiderCandidate>{}, aider_inputs(h.env).history_file, h.clock, h.env);
  EXPECT_TRUE(with_file.is_available());
}

}  // namespace
}  // namespace kestrum::probes
