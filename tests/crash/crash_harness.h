// The crash harness: runs the desktop agent's test program (crash_child.cpp) again and again in one
// temporary home, against a fake device-API server that answers slowly, with 5xx, 429, 401 or a
// dropped connection now and then, and ends each run at a random moment: mostly with SIGKILL (no
// exit handling at all), sometimes with SIGTERM (the exit path). A thread appends to Claude Code
// transcripts in the home meanwhile, so AI sessions flow beside the segments.
//
// Records produced: the records the child journaled after they entered the outbox (each push of
// a segment or an AI session, once the push had done its work). A record is a segment by its start
// and application, or an AI session by its tool and external id; a segment is pushed again as it
// grows, so its last journaled end is the one that counts, and a later end of the same record
// covers it. Received: the server accepted it (a 2xx reply to an ingest body that held it). At the
// end every record produced must be received or in pending-upload.json; a copy received more than
// once (same record, same end) is a duplicate. While and after each run the spill file must
// parse, and no spill file may have been set aside as unreadable, and no run may report a file it
// could not open for want of descriptors.
//
// With a flood, the child also serves the loopback API (on a free port), and each run, once the
// API answers, opens that many idle connections to it and eight slow bodies without the key,
// held until the run ends; meanwhile /ping and a keyed /state must still be answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kestrum::crash {

struct SoakOptions {
  std::filesystem::path child;  // the test program
  std::uint16_t port = 0;       // the fake server's port: the child's default server URL
  std::uint64_t seed = 1;
  int kills = 30;               // runs ended by SIGKILL; every seventh run ends by SIGTERM instead
  std::int64_t scale = 80;      // the child's clock runs this much faster
  int flood_connections = 0;    // 0: no loopback API, no flood
  std::string descriptor_limits;  // "SOFT:HARD" the child starts with; empty: the harness's own
  std::function<void(const std::string&)> progress;  // a line per run, when set
};

struct SoakFigures {
  std::uint64_t seed = 0;
  int kills = 0;  // runs ended with SIGKILL
  int stops = 0;  // runs ended with SIGTERM
  std::size_t produced = 0;
  std::size_t produced_segments = 0;
  std::size_t produced_ai_sessions = 0;
  std::size_t received = 0;      // produced records the server accepted
  std::size_t spilled_only = 0;  // produced records only in the final spill file
  std::size_t lost = 0;
  std::size_t duplicates = 0;    // accepted copies beyond the first of one record and end
  std::size_t ingest_requests = 0;
  int floods = 0;  // runs whose loopback API answered under the flood
  std::vector<std::string> faults;  // spill files that did not parse, children that ended early, ...
  std::vector<std::string> lost_records;  // the first few
};

SoakFigures run_soak(const SoakOptions& options);

// A port on the loopback address that nothing listens on now (the system's pick, released for a
// child to bind).
std::uint16_t free_port();

// The figures as the soak script prints them.
std::string describe(const SoakFigures& figures);

}  // namespace kestrum::crash
