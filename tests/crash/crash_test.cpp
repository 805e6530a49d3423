// The crash harness, bounded: a dozen runs of the desktop agent's test program, each ended by
// SIGKILL or SIGTERM at a random moment, against a server that fails now and then. Every record
// that entered the outbox must reach the server or be in pending-upload.json, and the spill file
// must parse after every run. The seed is printed; KESTRUM_CRASH_SEED repeats a run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "crash/crash_harness.h"

namespace kestrum::crash {
namespace {

std::uint64_t seed_for_run() {
  if (const char* fixed = std::getenv("KESTRUM_CRASH_SEED")) return std::stoull(fixed);
  return static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
}

// Runs the harness on this build's child and fake-server port with a printed seed; prints the
// figures.
SoakFigures soak(SoakOptions o) {
  o.child = KESTRUM_CRASH_CHILD;
  o.port = KESTRUM_CRASH_SERVER_PORT;
  o.seed = seed_for_run();
  std::cout << "seed " << o.seed << " (KESTRUM_CRASH_SEED=" << o.seed << " repeats it)" << std::endl;
  const SoakFigures f = run_soak(o);
  std::cout << describe(f);
  return f;
}

TEST(CrashHarness, NoRecordIsLostAcrossKills) {
  SoakOptions o;
  o.kills = 12;  // two rounds of the harness's cycle of runs: each part of a run twice
  const SoakFigures f = soak(o);
  EXPECT_TRUE(f.faults.empty());
  EXPECT_EQ(f.lost, 0u);
  // The run exercised the promise: records of both kinds flowed and most reached the server.
  EXPECT_GT(f.produced_segments, 0u);
  EXPECT_GT(f.received, 0u);
}

// The loopback API flooded in every run, in a child started with a low descriptor limit: more idle
// connections than the hard limit and slow bodies without the key. Start-up raises the soft limit,
// the API holds a bounded number of connections and keeps answering, and every record still
// reaches the server or pending-upload.json.
TEST(CrashHarness, LoopbackFloodLosesNothing) {
  SoakOptions o;
  o.kills = 6;
  o.descriptor_limits = "200:400";
  o.flood_connections = 600;
  const SoakFigures f = soak(o);
  EXPECT_TRUE(f.faults.empty());
  EXPECT_EQ(f.lost, 0u);
  EXPECT_GT(f.floods, 0);
  EXPECT_GT(f.produced_segments, 0u);
}

}  // namespace
}  // namespace kestrum::crash
