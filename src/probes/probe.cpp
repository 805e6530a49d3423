#include "probes/probe.h"

namespace kestrum::probes {

std::string_view sample_state_name(SampleState state) {
  switch (state) {
    case SampleState::Working: return "Working";
    case SampleState::WaitingUser: return "WaitingUser";
    case SampleState::Running: return "Running";
  }
  return "Running";
}

}  // namespace kestrum::probes
