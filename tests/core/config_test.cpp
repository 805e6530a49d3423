// config.json: the record, its file form, load with repairs and quarantine, ordered saves.
#include "core/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "kestrum/build_settings.h"
#include "platform/clock.h"
#include "platform/fakes/fake_clock.h"
#include "platform/random.h"
#include "support/env.h"
#include "support/temp_home.h"
#include "support/text_shape.h"

namespace kestrum::core {
namespace {

using test::TempHome;
using ::testing::HasSubstr;

const std::string kDefaultUrl(build::kDefaultServerUrl);

// Number of saves a call makes: every save takes one sequence number.
Config test_mode_config() {
  Config c;
  c.test = true;
  return c;
}

template <class F>
std::uint64_t count_saves(F&& f) {
  std::uint64_t before = serialize_config(test_mode_config()).seq;
  f();
  return serialize_config(test_mode_config()).seq - before - 1;
}

std::string valid_file(std::string_view server_url, std::string_view extra = "") {
  return std::string(R"({"server_url":")") + std::string(server_url) +
         R"(","device_token":"tok","tracking":true,"screenshots":false,"ocr":true,"privacy_v2":true,)"
         R"("listener_key":"klk_existing")" + std::string(extra) + "}";
}

TEST(Config, FreshHomeWritesDefaultsOnce) {
  TempHome home;
  Config cfg;
  EXPECT_EQ(count_saves([&] { cfg = load_config(); }), 1u);

  EXPECT_EQ(cfg.server_url, kDefaultUrl);
  EXPECT_EQ(cfg.device_token, "");
  EXPECT_FALSE(cfg.tracking);
  EXPECT_TRUE(cfg.screenshots && cfg.ocr && cfg.privacy_v2 && cfg.autostart && cfg.auto_update);
  EXPECT_THAT(cfg.listener_key, test::HasShape("klk_" + std::string(48, '%')));

  const auto file = home.data_dir() / "config.json";
  if (test::kHasPermissionBits) {
    EXPECT_EQ(test::mode_of(home.data_dir()), 0700u);
    EXPECT_EQ(test::mode_of(file), 0600u);
  }
  EXPECT_EQ(test::read_file(file),
            "{\n"
            "  \"server_url\": \"" + kDefaultUrl + "\",\n"
            "  \"device_token\": \"\",\n"
            "  \"tracking\": false,\n"
            "  \"screenshots\": true,\n"
            "  \"ocr\": true,\n"
            "  \"privacy_v2\": true,\n"
            "  \"listener_key\": \"" + cfg.listener_key + "\",\n"
            "  \"autostart\": true,\n"
            "  \"widget_pos\": null,\n"
            "  \"pause\": null,\n"
            "  \"confirm_pending\": false,\n"
            "  \"extension_prompted\": false,\n"
            "  \"auto_update\": true,\n"
            "  \"pending_pause_change\": null,\n"
            "  \"chat_project_matching\": false\n"
            "}");
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "config.json.tmp"));

  // A second load finds nothing to repair and writes nothing.
  Config again;
  EXPECT_EQ(count_saves([&] { again = load_config(); }), 0u);
  EXPECT_EQ(again, cfg);
}

TEST(Config, NestedValuesRoundTripThroughTheFile) {
  Config cfg = default_config();
  cfg.listener_key = "klk_x";
  cfg.widget_pos = WidgetPos{-1200, 300};
  cfg.pause = Pause{"manual", std::nullopt, 1700000000};
  cfg.pending_pause_change = PauseChange{"pause", 1700000000, 1700003600};
  ConfigSnapshot snap = serialize_config(cfg);
  ASSERT_TRUE(snap.bytes);
  EXPECT_THAT(*snap.bytes, HasSubstr("  \"widget_pos\": [\n    -1200,\n    300\n  ],\n"
                                     "  \"pause\": {\n    \"reason\": \"manual\",\n    \"until\": null,\n"
                                     "    \"at\": 1700000000\n  },\n"));
  EXPECT_THAT(*snap.bytes, HasSubstr("  \"pending_pause_change\": {\n    \"kind\": \"pause\",\n"
                                     "    \"at\": 1700000000,\n    \"until\": 1700003600\n  },\n"));
  EXPECT_FALSE(snap.bytes->ends_with("\n"));
  Result<Config> back = parse_config(*snap.bytes);
  ASSERT_TRUE(back) << back.error_text();
  EXPECT_EQ(*back, cfg);
}

TEST(Config, ReaderRules) {
  const std::string head = R"({"server_url":"u","device_token":"t","tracking":true,"screenshots":true)";
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  const Case cases[] = {
      {head + "}", "missing field `ocr` at line 1 column 72"},
      {head + R"(,"ocr":true,"autostart":null})", "invalid type: null, expected a boolean at line 1 column 99"},
      {head + R"(,"ocr":true,"widget_pos":[1]})", "invalid length 1, expected a tuple of size 2 at line 1 column 99"},
      {head + R"(,"ocr":true,"widget_pos":[1,2147483648]})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 109"},
      {head + R"(,"ocr":true,"pause":{"reason":"manual","at":1.5}})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 118"},
      {head + R"(,"ocr":true,"pause":{"reason":"manual","at":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 134"},
      {head + R"(,"tracking":false,"ocr":true})", "duplicate field `tracking` at line 1 column 82"},
      {R"(["u","t",true,true])", "invalid length 4, expected struct Config with 15 elements at line 1 column 19"},
      {R"([1])", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {"[]", "invalid length 0, expected struct Config with 15 elements at line 1 column 2"},
      {head + R"(,"ocr":true,"unknown":{"a":[1,2]},"pause":{"reason":"1hour","at":5}})", ""},
      {R"(["u","t",true,true,false])", ""},
  };
  for (const Case& c : cases) {
    Result<Config> r = parse_config(c.text);
    EXPECT_EQ(r ? std::string() : r.error_text(), c.error) << c.text;
  }

  Result<Config> minimal = parse_config(head + R"(,"ocr":false})");
  ASSERT_TRUE(minimal);
  EXPECT_TRUE(minimal->autostart);
  EXPECT_TRUE(minimal->auto_update);
  EXPECT_FALSE(minimal->privacy_v2);
  EXPECT_EQ(minimal->listener_key, "");
}

// The config.json files set aside in the home's data folder.
std::vector<std::filesystem::path> quarantined(const TempHome& home) {
  std::vector<std::filesystem::path> kept;
  for (const auto& e : std::filesystem::directory_iterator(home.data_dir())) {
    if (e.path().filename().string().starts_with("config.bad-")) kept.push_back(e.path());
  }
  return kept;
}

TEST(Config, UnusableFilesAreQuarantinedAndReplaced) {
  const std::string_view bad_files[] = {
      "",
      "\xEF\xBB\xBF{}",
      "[1,2",
      "\"just a string\"",
      "{\"server_url\":\"\xFF\"}",  // not UTF-8
      std::string_view("\x00\x01\x02", 3),
  };
  for (std::string_view content : bad_files) {
    TempHome home;
    home.write(".config/kestrum/config.json", content);
    Config cfg = load_config();
    EXPECT_EQ(cfg.server_url, kDefaultUrl);
    EXPECT_EQ(cfg.device_token, "");

    // The old file is kept aside, byte for byte, and a fresh config.json exists.
    const std::vector<std::filesystem::path> kept = quarantined(home);
    ASSERT_EQ(kept.size(), 1u) << content;
    EXPECT_THAT(kept[0].filename().string(), test::HasShape("config.bad-########T######.json"));
    EXPECT_EQ(test::read_file(kept[0]), content);
    EXPECT_TRUE(parse_config(test::read_file(home.data_dir() / "config.json")));
    const std::string message = test::log_messages(home);
    const std::string head = "config.json unreadable (", tail = ") — kept as " + kept[0].string() + "\n";
    EXPECT_TRUE(message.size() > head.size() + tail.size() && message.starts_with(head) && message.ends_with(tail))
        << message;
  }
}

// A config.json that exists but cannot be read at all goes aside too, with the system's reason.
TEST(Config, UnreadableConfigIsQuarantined) {
  TempHome home;
  const std::filesystem::path path = home.data_dir() / "config.json";
  std::filesystem::create_directories(path / "inner");
  Config cfg = load_config();
  EXPECT_EQ(cfg.server_url, kDefaultUrl);
  const std::vector<std::filesystem::path> kept = quarantined(home);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(kept[0] / "inner"));  // moved aside whole
  EXPECT_TRUE(parse_config(test::read_file(path)));
  EXPECT_EQ(test::log_messages(home),
            "config.json unreadable (" + test::is_a_directory_text() + ") — kept as " + kept[0].string() + "\n");
}

// A config.json of gigabytes (sparse here) is set aside unread: nothing near its size is resident.
TEST(Config, OversizedConfigIsQuarantinedUnread) {
  TempHome home;
  const std::filesystem::path path = home.write(".config/kestrum/config.json", "{");
  std::filesystem::resize_file(path, std::uintmax_t{4} << 30);
  Config cfg = load_config();
  EXPECT_EQ(cfg.server_url, kDefaultUrl);
  const std::vector<std::filesystem::path> kept = quarantined(home);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(kept[0]), std::uintmax_t{4} << 30);
  EXPECT_EQ(test::log_messages(home),
            "config.json unreadable (file is larger than 1048576 bytes) — kept as " + kept[0].string() + "\n");

  // At the limit the file is read (and here found unparseable for its content, not its size).
  TempHome at_limit;
  at_limit.write(".config/kestrum/config.json", std::string(CONFIG_MAX_BYTES, ' '));
  (void)load_config();
  EXPECT_THAT(test::log_messages(at_limit), ::testing::HasSubstr("EOF while parsing a value"));
}

// config.json holds the token: it is private from the first load on (also when nothing needs a
// save), and so is a file set aside.
TEST(Config, FilesArePrivateFromTheFirstLoad) {
  if (!test::kHasPermissionBits) GTEST_SKIP() << "no permission bits here";
  TempHome home;
  const std::filesystem::path path = home.write(".config/kestrum/config.json", valid_file("https://kestrum.example.org"));
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  EXPECT_EQ(count_saves([] { (void)load_config(); }), 0u);
  EXPECT_EQ(test::mode_of(path), 0600u);

  home.write(".config/kestrum/config.json", "{");
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  (void)load_config();
  const std::vector<std::filesystem::path> kept = quarantined(home);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(test::mode_of(kept[0]), 0600u);
}

// Once asked to (the desktop agent does), a save that cannot reach the disk is said once when the
// failures begin, and once when a save works again.
TEST(Config, FailingSavesAreSaidOnce) {
  TempHome home;
  const Config cfg = load_config();
  report_config_save_failures(true);
  const std::filesystem::path path = home.data_dir() / "config.json";
  std::filesystem::remove(path);
  std::filesystem::create_directories(path / "inner");  // a folder where the file should go
  save_config(serialize_config(cfg));
  save_config(serialize_config(cfg));
  std::filesystem::remove_all(path);
  save_config(serialize_config(cfg));
  save_config(serialize_config(cfg));
  report_config_save_failures(false);
  const std::string log = test::log_messages(home);
  EXPECT_TRUE(log.starts_with("config.json could not be written (")) << log;
  EXPECT_TRUE(log.ends_with(") — settings changed from now on last only until the agent ends, unless a later save works\n"
                            "config.json written again\n"))
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
  EXPECT_TRUE(parse_config(test::read_file(path)));

  // Not asked (the headless agent's commands report their own failures): nothing is logged.
  std::filesystem::remove(path);
  std::filesystem::create_directories(path / "inner");
  save_config(serialize_config(cfg));
  EXPECT_EQ(test::log_messages(home), log);
}

TEST(Config, QuarantineNameAndLogText) {
  TempHome home;
  platform::FakeClock clock(platform::WallTime{1765944306, 5});
  {
    platform::ScopedDefaultClock fixed(clock);
    home.write(".config/kestrum/config.json", "{}");
    (void)load_config();
  }
  const auto kept = home.data_dir() / "config.bad-20251217T040506.json";
  EXPECT_EQ(test::read_file(kept), "{}");
  EXPECT_EQ(test::log_messages(home),
            "config.json unreadable (missing field `server_url` at line 1 column 2) — kept as " + kept.string() + "\n");
}

TEST(Config, Repairs) {
  struct Case {
    std::string stored_url;
    std::string stderr_text;   // empty: nothing on standard error
    std::string url_after;
    std::string token_after;
  };
  const Case cases[] = {
      {"https://example.org", "", "https://example.org", "tok"},
      {" https://example.org/ ", "", " https://example.org/ ", "tok"},
      {"http://example.org",
       "[config] stored server URL http://example.org isn't https — signed out; pair again\n", kDefaultUrl, ""},
      {"http://user:secret@example.org/x",
       "[config] stored server URL http://example.org/x isn't https — signed out; pair again\n", kDefaultUrl, ""},
      // The parser takes a host with credentials also after a scheme without "//".
      {"https:user:secret@example.org",
       "[config] stored server URL https:example.org holds a user name or password — signed out; pair again\n",
       kDefaultUrl, ""},
      // An https URL is never said not to be https: the shown form has its credentials removed.
      {"https://user:secret@example.org/x",
       "[config] stored server URL https://example.org/x holds a user name or password — signed out; pair again\n",
       kDefaultUrl, ""},
      {"http:/user:secret@example.org/x",
       "[config] stored server URL http:/example.org/x isn't https — signed out; pair again\n", kDefaultUrl, ""},
      {"ftp://example.org", "[config] stored server URL ftp://example.org isn't https — signed out; pair again\n",
       kDefaultUrl, ""},
      {"http://localhost:3000/", "", kDefaultUrl, "tok"},
      {"https://127.1:8443/x", "", kDefaultUrl, "tok"},
  };
  for (const Case& c : cases) {
    TempHome home;
    home.write(".config/kestrum/config.json", valid_file(c.stored_url));
    ::testing::internal::CaptureStderr();
    Config cfg = load_config();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.stderr_text) << c.stored_url;
    EXPECT_EQ(cfg.server_url, c.url_after) << c.stored_url;
    EXPECT_EQ(cfg.device_token, c.token_after) << c.stored_url;
    EXPECT_EQ(test::read_file(home.data_dir() / "agent.log"), "");  // the URL message is not logged
    Result<Config> on_disk = parse_config(test::read_file(home.data_dir() / "config.json"));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->server_url, c.url_after);
  }
}

TEST(Config, PrivacyMarkerIsSetAndSavedAndUnknownKeysGo) {
  TempHome home;
  std::string file = valid_file("https://example.org", R"(,"privacy_v2x":1)");
  file.replace(file.find("\"privacy_v2\":true"), 17, "\"privacy_v2\":false");
  home.write(".config/kestrum/config.json", file);
  Config cfg;
  EXPECT_EQ(count_saves([&] { cfg = load_config(); }), 1u);
  EXPECT_TRUE(cfg.privacy_v2);
  std::string saved = test::read_file(home.data_dir() / "config.json");
  EXPECT_THAT(saved, HasSubstr("\"privacy_v2\": true"));
  EXPECT_THAT(saved, ::testing::Not(HasSubstr("privacy_v2x")));
}

TEST(Config, NoRandomSourceLeavesTheKeyEmptyAndUnsaved) {
  TempHome home;
  platform::set_random_source_for_testing([](std::span<std::uint8_t>) { return false; });
  Config cfg;
  std::uint64_t saves = count_saves([&] { cfg = load_config(); });
  platform::set_random_source_for_testing(nullptr);
  EXPECT_EQ(cfg.listener_key, "");
  EXPECT_EQ(saves, 0u);
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "config.json"));
}

TEST(Config, SavesKeepTheNewestSnapshot) {
  TempHome home;
  Config a = default_config();
  a.device_token = "first";
  Config b = a;
  b.device_token = "second";
  ConfigSnapshot s1 = serialize_config(a);
  ConfigSnapshot s2 = serialize_config(b);
  save_config(s2);
  save_config(s1);
  EXPECT_EQ(parse_config(test::read_file(home.data_dir() / "config.json"))->device_token, "second");

  // A newer snapshot whose write fails still counts: the older one after it is dropped.
  ConfigSnapshot s3 = serialize_config(a);
  ConfigSnapshot s4 = serialize_config(b);
  std::filesystem::create_directory(home.data_dir() / "config.json.tmp");  // the write cannot open it
  save_config(s4);
  std::filesystem::remove(home.data_dir() / "config.json.tmp");
  save_config(s3);
  EXPECT_EQ(parse_config(test::read_file(home.data_dir() / "config.json"))->device_token, "second");

  // Test mode takes sequence numbers but writes nothing.
  Config t = a;
  t.test = true;
  ConfigSnapshot st = serialize_config(t);
  EXPECT_FALSE(st.bytes);
  EXPECT_GT(st.seq, s4.seq);
}

TEST(Config, ConcurrentSavesEndWithTheLastChange) {
  TempHome home;
  std::mutex config_lock;
  Config shared = default_config();
  std::uint64_t changes = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        ConfigSnapshot snap;
        {
          std::lock_guard<std::mutex> lock(config_lock);
          shared.device_token = "change-" + std::to_string(++changes);
          snap = serialize_config(shared);
        }
        save_config(std::move(snap));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(parse_config(test::read_file(home.data_dir() / "config.json"))->device_token, "change-400");
}

TEST(ServerUrl, Validation) {
  const std::string no_scheme = "Server URL must start with https://";
  const std::string creds = "Server URL can't contain a user name or password.";
  const std::string plain = "Server URL must use https:// — your device token would otherwise travel unencrypted.";
  const std::string no_host = "Server URL is missing a host.";
  struct Case {
    std::string_view input;
    std::string expected;  // normalised URL or message
  };
  const Case cases[] = {
      {"https://example.org", "https://example.org"},
      {"  https://example.org/  ", "https://example.org"},
      {"https://example.org///", "https://example.org"},
      {"https://Example.org/Path/", "https://Example.org/Path"},
      {"http://localhost:3000/", "http://localhost:3000"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://127.1", "http://127.1"},
      {"http://example.org", plain},
      {"http://10.0.0.1", plain},
      {"https://user@example.org", creds},
      {"https://:pw@example.org", creds},
      {"http://user@localhost", creds},
      {"ftp://example.org", no_scheme},
      {"example.org", no_scheme},
      {"", no_scheme},
      {"https://exa mple.org", no_scheme},
      {"mailto:x@example.org", no_scheme},
      {"https://", no_scheme},
      {"https:", no_scheme},
  };
  for (const Case& c : cases) {
    Result<std::string> r = validate_server_url(c.input);
    EXPECT_EQ(r ? *r : r.error_text(), c.expected) << c.input;
  }
}

TEST(ServerUrl, EffectiveUrlMapsThisMachineToTheDefault) {
  struct Case {
    std::string_view input;
    std::string expected;
  };
  const Case cases[] = {
      {"https://localhost:8443/x", kDefaultUrl},
      {"http://127.0.0.1", kDefaultUrl},
      {"http://[::1]/", kDefaultUrl},
      {" http://LOCALHOST ", kDefaultUrl},
      {"http://0x7f.0.0.1", kDefaultUrl},
      {"https://example.org/", "https://example.org/"},
      {" https://example.org/ ", " https://example.org/ "},
      {"http://127.0.0.2", "http://127.0.0.2"},
      {"not a url", "not a url"},
  };
  for (const Case& c : cases) EXPECT_EQ(effective_server_url(c.input), c.expected) << c.input;
}

TEST(Config, ListenerKeyShape) {
  std::string a = new_listener_key();
  std::string b = new_listener_key();
  EXPECT_THAT(a, test::HasShape("klk_" + std::string(48, '%')));
  EXPECT_EQ(a.size(), 52u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kestrum::core
