// Fuzz targets: each takes one input and must neither crash nor break an invariant (it aborts
// then). libFuzzer drives them in the fuzz build; replay_test runs the committed corpus in every
// test run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrum::fuzz {

int json_reader(const std::uint8_t* data, std::size_t size);
int spill_reader(const std::uint8_t* data, std::size_t size);
int log_lines(const std::uint8_t* data, std::size_t size);
// In the listener tests' binary: raw request bytes against the loopback API.
int hook_request(const std::uint8_t* data, std::size_t size);

}  // namespace kestrum::fuzz
