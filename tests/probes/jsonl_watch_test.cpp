// The tail reader shared by every append-only log, and the session-file watcher on top of it.
#include "probes/jsonl_watch.h"

#include <gtest/gtest.h>

#include <random>

#include "log_home.h"
#include "probes/json_value.h"
#include "probes/probe_io.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

Lines lines_of(std::string_view bytes) {
  Lines out;
  std::string scratch;
  for_each_line(bytes, scratch, [&out](std::string_view l) { out.emplace_back(l); });
  return out;
}

TEST(TailReader, LineSplitting) {
  EXPECT_EQ(lines_of("a\r\nb\n"), (Lines{"a", "b"}));
  EXPECT_EQ(lines_of("a\n\nb\n"), (Lines{"a", "", "b"}));
  EXPECT_EQ(lines_of("a\rb\r"), (Lines{"a\rb\r"}));  // a piece without a line feed keeps its CR
  EXPECT_EQ(lines_of("\n"), (Lines{""}));
  EXPECT_EQ(lines_of(""), Lines{});
  // Invalid bytes become U+FFFD, line by line; valid lines pass untouched.
  EXPECT_EQ(lines_of("ok\n\xff\xfe\nx\xe2\x82\n\xe2\x82\xac\n"),
            (Lines{"ok", "\xEF\xBF\xBD\xEF\xBF\xBD", "x\xEF\xBF\xBD", "\xE2\x82\xAC"}));
}

// The chunk check (simdjson's where the build has it) says what the tree's own check says, on
// random runs of valid and invalid sequences (overlong forms, surrogates, code points past
// U+10FFFF, cut sequences) at every alignment.
TEST(TailReader, ChunkCheckAgreesWithTheTreesCheck) {
  static const char* const kPieces[] = {
      "a",        "plain ascii text ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
      "\xC0\xAF", "\xE0\x80\xAF",  "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80",
      "\xC3",     "\xE2\x82",        "\x80",     "\xFF",         "\n",                "\x00"};
  std::mt19937 rng(77);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int pieces = std::uniform_int_distribution<int>(0, 40)(rng);
    for (int k = 0; k < pieces; ++k) {
      // Mostly valid text, so long valid stretches meet an invalid byte anywhere in a block.
      const int pick = std::uniform_int_distribution<int>(0, 99)(rng);
      text += kPieces[pick < 90 ? pick % 6 : 6 + pick % 11];
    }
    for (std::size_t skip = 0; skip < std::min<std::size_t>(text.size(), 3); ++skip) {
      const std::string_view view = std::string_view(text).substr(skip);
      ASSERT_EQ(text_is_utf8(view), core::is_valid_utf8(view)) << i;
    }
  }
}

TEST(TailReader, CompleteLinesOnlyAndTheCap) {
  test::LogHome h;
  TailReader reader;
  const fs::path file = h.path() / "log.jsonl";

  test::put(file, "one\ntwo\nthr");
  auto got = reader.read_complete(file, 0);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "one\ntwo\n");
  got = reader.read_complete(file, 8);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "");  // the unfinished line waits
  test::put(file, "no line feed yet");
  EXPECT_EQ(*reader.read_complete(file, 0), "");
  EXPECT_EQ(*reader.read_complete(file, 100), "");  // beyond the end: nothing

  // A 3 MiB line: 1 MiB pieces consumed whole, the last piece up to its line feed.
  std::string big(3 * 1024 * 1024, 'x');
  big += "\nnext\n";
  test::put(file, big);
  reset_probe_io_counters();
  std::uint64_t offset = 0;
  std::vector<std::size_t> pieces;
  for (int i = 0; i < 4; ++i) {
    auto piece = reader.read_complete(file, offset);
    ASSERT_TRUE(piece);
    pieces.push_back(piece->size());
    offset += piece->size();
  }
  EXPECT_EQ(pieces, (std::vector<std::size_t>{1048576, 1048576, 1048576, 6}));
  EXPECT_EQ(probe_io_counters().bytes_read, 3u * 1048576 + 6);
  EXPECT_EQ(probe_io_counters().files_opened, 4u);
  EXPECT_LE(reader.window_capacity(), 1048576u);

  // A custom cap applies the same rule.
  test::put(file, "abcdef");
  EXPECT_EQ(*reader.read_complete(file, 0, 4), "abcd");
  EXPECT_EQ(*reader.read_complete(file, 0, 6), "abcdef");
  EXPECT_EQ(*reader.read_complete(file, 0, 7), "");

  // What cannot be read gives nothing: missing files, folders, named pipes (without waiting).
  EXPECT_FALSE(reader.read_complete(h.path() / "missing.jsonl", 0));
  EXPECT_FALSE(reader.read_complete(h.path(), 0));
  if (test::make_fifo(h.path() / "pipe.jsonl")) {
    EXPECT_FALSE(reader.read_complete(h.path() / "pipe.jsonl", 0));
    EXPECT_FALSE(reader.read_head(h.path() / "pipe.jsonl", 10));
  }
#ifndef _WIN32  // a device that never ends
  fs::create_symlink("/dev/zero", h.path() / "zero.jsonl");
  EXPECT_FALSE(reader.read_complete(h.path() / "zero.jsonl", 0));
#endif

  test::put(file, "head\nrest");
  EXPECT_EQ(*reader.read_head(file, 7), "head\nre");
  EXPECT_EQ(*reader.read_head(file, 100), "head\nrest");
  reader.trim(0);
  EXPECT_EQ(reader.window_capacity(), 0u);
}

// The generic line parse refuses what is not exactly one JSON value, before building anything.
TEST(ParseJsonValue, LogLineShapes) {
  EXPECT_TRUE(parse_json_value(R"( {"a":[1,2]} )"));
  EXPECT_FALSE(parse_json_value(std::string("{\"a\":1}\0{\"junk\"", 13)));  // no end at a NUL byte
  EXPECT_FALSE(parse_json_value(std::string(1 << 20, '[')));
  EXPECT_FALSE(parse_json_value(std::string(128, '[') + "1" + std::string(127, ']')));
  EXPECT_TRUE(parse_json_value(std::string(128, '[') + std::string(128, ']')));
  EXPECT_FALSE(parse_json_value(std::string(129, '[') + std::string(129, ']')));
  EXPECT_FALSE(parse_json_value("\xEF\xBB\xBF{\"bom\":true}"));  // a byte-order mark is not JSON
  EXPECT_FALSE(parse_json_value("[1e400]"));
  EXPECT_FALSE(parse_json_value(""));
}

struct Watch : test::LogHome {
  JsonlWatcher watcher{projects, env};
  fs::path file = path() / "log.jsonl";
  Lines seen;

  // Observes and reads the file with its current size, as a probe's scan does.
  std::optional<Observation> step(bool with_projects = false) {
    const auto size = static_cast<std::uint64_t>(fs::file_size(file));
    FoundFile found{file, size, path_file_id(file)};
    watcher.prune(std::vector<FoundFile>{found});
    auto obs = watcher.observe(found, with_projects);
    seen.clear();
    if (obs) {
      watcher.read_new_lines(*watcher.find(found.id), file,
                             [this](std::string_view l, std::optional<ChatVoteContext>) { seen.emplace_back(l); },
                             nullptr);
    }
    return obs;
  }
  WatchedFile& state() { return *watcher.find(path_file_id(file)); }
};

TEST(JsonlWatcher, ChangeClassesAcrossScans) {
  Watch w;
  struct Row {
    std::size_t size;  // the file is rewritten to this many bytes of complete 10-byte lines
    std::optional<Observation> expect;
    std::size_t lines;
  };
  const Observation kNew{true, false, true}, kGrew{true, true, false}, kShrunk{true, false, true}, kQuiet{};
  const Row rows[] = {
      {100, kNew, 10}, {200, kGrew, 10}, {200, kQuiet, 0}, {200, kQuiet, 0}, {200, std::nullopt, 0},
      {200, std::nullopt, 0}, {210, kGrew, 1}, {210, kQuiet, 0}, {50, kShrunk, 5}, {50, kQuiet, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    std::string text;
    for (std::size_t i = 0; i < row.size / 10; ++i) text += "line " + std::to_string(1000 + i) + "\n";
    if (fs::exists(w.file) && fs::file_size(w.file) < row.size) {
      test::append(w.file, text.substr(fs::file_size(w.file)));
    } else {
      test::put(w.file, text);
    }
    reset_probe_io_counters();
    EXPECT_EQ(w.step(), row.expect);
    EXPECT_EQ(w.seen.size(), row.lines);
    if (!row.expect) {
      EXPECT_EQ(probe_io_counters().files_opened, 0u);  // a skipped log is not opened
    }
  }
}

TEST(JsonlWatcher, FirstReadOffsetsAndResets) {
  Watch w;
  // A new 200,000-byte log is read from byte 134,464; its first piece is a cut line.
  std::string text;
  while (text.size() < 200000) text += R"({"n":)" + std::to_string(text.size()) + "}\n";
  text.resize(199999);
  text += "\n";
  test::put(w.file, text);
  ASSERT_TRUE(w.step());
  EXPECT_EQ(w.state().offset, 200000u);
  ASSERT_FALSE(w.seen.empty());
  EXPECT_EQ(w.seen.front(), text.substr(134464, text.find('\n', 134464) - 134464));

  // A new log without any line feed: nothing consumed, still reported as new.
  w.file = w.path() / "nolf.jsonl";
  test::put(w.file, "{\"partial\":");
  auto obs = w.step();
  ASSERT_TRUE(obs);
  EXPECT_TRUE(obs->changed && obs->first_read);
  EXPECT_EQ(w.state().offset, 0u);

  // The state a probe's lines filled is dropped on a shrink, and when the log leaves the list.
  w.state().last_role = "assistant";
  w.state().chat_votes["p"] = 3;
  test::put(w.file, "{}");
  w.step(true);
  EXPECT_FALSE(w.state().last_role);
  EXPECT_TRUE(w.state().chat_votes.empty());
  w.state().chat_votes["p"] = 3;
  w.step(true);
  EXPECT_EQ(w.state().chat_votes.size(), 1u);  // matching on: votes stay
  w.step(false);
  EXPECT_TRUE(w.state().chat_votes.empty());  // matching off: votes emptied
  w.watcher.prune(std::vector<std::string>{});
  EXPECT_TRUE(w.watcher.files().empty());
}

TEST(JsonlWatcher, UnreadableLogStaysReported) {
  Watch w;
  fs::create_directories(w.path() / "dir.jsonl");
  FoundFile found{w.path() / "dir.jsonl", 100, "id"};
  auto obs = w.watcher.observe(found, false);
  ASSERT_TRUE(obs);
  WatchedFile& f = *w.watcher.find("id");
  int calls = 0;
  w.watcher.read_new_lines(f, found.path, [&](std::string_view, std::optional<ChatVoteContext>) { ++calls; }, nullptr);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(f.offset, 0u);
  EXPECT_TRUE(w.watcher.observe(found, false));  // quiet, still reported
}

TEST(JsonlWatcher, ApplyParsedLine) {
  test::LogHome h;
  const fs::path repo = h.repo("src/app");
  WatchedFile f;
  f.workspace = new_workspace_votes(h.env);
  LineSums sums;
  ParsedChatLine line;
  line.role = "user";
  line.cwd = repo.string();
  line.tool_paths = {"lib/x.rs", "/elsewhere/y"};
  line.model = "m";
  line.tokens = 5;
  line.cost_usd = 0.5;
  apply_parsed_line(f, line, sums);
  apply_parsed_line(f, ParsedChatLine{}, sums);  // an empty result changes nothing
  EXPECT_EQ(f.last_role, "user");
  EXPECT_EQ(f.cwd, repo.string());
  EXPECT_EQ(f.model, "m");
  EXPECT_EQ(voted_project_path(f.workspace), repo.string());
  EXPECT_EQ(f.workspace.best_root->second, 2u);  // the folder and the relative tool path
  EXPECT_EQ(sums.tokens, 5u);
  EXPECT_DOUBLE_EQ(sums.cost_usd, 0.5);
}

}  // namespace
}  // namespace kestrum::probes
