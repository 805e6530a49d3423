// The frontend's command table: the file the build writes is the program's registry, and the host
// refuses exactly what the table leaves out, with the texts the frontend's fake bridge repeats.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/access.h"
#include "platform/fakes/desktop/fake_desktop.h"
#include "shell/command_table.h"
#include "shell/shell_world.h"

namespace kestrum::shell {
namespace {

using nlohmann::json;

json registry_table() {
  auto table = frontend_command_table(std::make_unique<platform::desktop::FakeBackend>());
  EXPECT_TRUE(table) << table.error_text();
  return table ? json::parse(table->dump()) : json();
}

TEST(CommandTable, TheBuiltFileIsTheProgramsRegistry) {
  std::ifstream in(KESTRUM_COMMAND_TABLE_FILE);
  ASSERT_TRUE(in) << KESTRUM_COMMAND_TABLE_FILE << " is missing (the build writes it with kestrum_command_table)";
  std::stringstream text;
  text << in.rdbuf();
  const json file = json::parse(text.str(), nullptr, false);
  ASSERT_FALSE(file.is_discarded()) << KESTRUM_COMMAND_TABLE_FILE << " is not JSON";
  EXPECT_EQ(file, registry_table()) << KESTRUM_COMMAND_TABLE_FILE
                                    << " differs from the registry: the build writes it from the registry, never by hand";
}

TEST(CommandTable, NamesWhatAPageCanCallInNameOrder) {
  const json table = registry_table();
  ASSERT_TRUE(table["commands"].is_array());
  std::vector<std::string> names, program;
  for (const json& c : table["commands"]) {
    ASSERT_EQ(c.size(), 3u) << c;
    ASSERT_TRUE(c["args"].is_array() && c["async"].is_boolean()) << c;
    names.push_back(c["name"]);
    if (!names.back().starts_with("plugin:")) program.push_back(names.back());
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  EXPECT_EQ(program.size(), 32u);

  std::vector<std::string> granted;
  for (const app::AccessEntry& e : app::access_table()) granted.emplace_back(e.command);
  EXPECT_EQ(table["granted"], json(granted));
  // Framework commands only where built and granted; the widget's drag with the key its page sends.
  const std::vector<std::string> framework = {"plugin:app|name",      "plugin:app|version",      "plugin:event|emit",
                                              "plugin:event|emit_to", "plugin:event|listen",     "plugin:event|unlisten",
                                              "plugin:shell|open",    "plugin:window|start_dragging"};
  std::vector<std::string> plugins;
  std::copy_if(names.begin(), names.end(), std::back_inserter(plugins), [](const std::string& n) { return n.starts_with("plugin:"); });
  EXPECT_EQ(plugins, framework);
  for (const json& c : table["commands"]) {
    if (c["name"] == "plugin:window|start_dragging") {
      EXPECT_EQ(c, (json{{"name", c["name"]}, {"args", {"label"}}, {"async", false}}));
    }
    if (c["name"] == "session_detail") {
      EXPECT_EQ(c, (json{{"name", c["name"]}, {"args", {"sinceMs", "haveIcons"}}, {"async", true}}));
    }
  }
}

// The texts of table-format.md, as the host answers them for every name and key of the table.
TEST(CommandTable, TheHostRefusesWhatTheTableLeavesOut) {
  const json table = registry_table();
  test::CommandWorld w;
  auto err = [](const std::string& text) { return json{{"err", text}}.dump(); };
  for (const json& c : table["commands"]) {
    const std::string name = c["name"];
    EXPECT_EQ(w.call(name, {{"zz", 1}}), err("command " + name + ": unexpected argument \"zz\"")) << name;
  }
  EXPECT_EQ(w.call("get_statuz"), err("unknown command get_statuz"));
  EXPECT_EQ(w.call("plugin:window|hide", {{"label", "mini"}}), err("Command plugin:window|hide not allowed by ACL"));
  EXPECT_EQ(w.call("plugin:menu|new"), err("command plugin:menu|new is not available on this platform"));
  w.backend->page_sends("mini", "kestrum://localhost", R"({"cmd":"get_status","args":[1]})");
  EXPECT_EQ(w.backend->replies.back(), err("command get_status: arguments must be a map, found sequence"));
}

}  // namespace
}  // namespace kestrum::shell
