// One scan over the probe list: which probes are available, and their samples.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "probes/probe.h"

namespace kestrum::probes {

// The caller's record of availability verdicts, kept across scans. A new record tests every probe
// at its first scan.
struct ProbeAvailability {
  std::vector<bool> available;  // one verdict per probe, in list order
  std::uint64_t scans = 0;      // scans made with this record, saturating
};

struct ScanResult {
  std::vector<AiSample> samples;       // each available probe's samples, probes in list order
  std::vector<std::string_view> names; // the probes that were available, in list order
};

// Availability is asked again at the first scan and every 30th (30, 60, ...); in between each probe
// keeps its verdict, and an unavailable probe is not asked anything. A probe that throws an error
// (a std::exception) loses its samples of this scan (and, while testing availability, counts as
// unavailable); the others go on. A panic is not caught: it ends the thread as everywhere else.
// Each test and scan runs under PROBE_SCAN_LIMIT (probe_io.h).
ScanResult scan_probes(const ProbeList& probes, ProbeAvailability& availability);

}  // namespace kestrum::probes
