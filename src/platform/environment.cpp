// The system's environment: the process variables and the known folders of the OS layer.
#include "platform/environment.h"

#include "platform/known_folders.h"

namespace kestrum::platform {
namespace {

class SystemEnvironment final : public Environment {
 public:
  std::optional<std::string> var(const char* name) const override {
    return process_variable(name);
  }
  std::optional<std::filesystem::path> profile_dir() const override { return platform::profile_dir(); }
  std::optional<std::filesystem::path> roaming_app_data_dir() const override {
    return platform::roaming_app_data_dir();
  }
  std::optional<std::filesystem::path> local_app_data_dir() const override {
    return platform::local_app_data_dir();
  }
};

}  // namespace

const Environment& system_environment() {
  static const Environment* env = new SystemEnvironment();
  return *env;
}

}  // namespace kestrum::platform
