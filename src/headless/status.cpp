#include "headless/status.h"

#include "core/config.h"
#include "core/text.h"
#include "headless/console.h"
#include "headless/update_schedule.h"
#include "platform/environment.h"
#include "probes/chat_match.h"
#include "probes/registry.h"
#include "probes/scan.h"
#include "sync/device_api.h"

namespace kestrum::headless {
namespace {

std::string_view bool_text(bool value) { return value ? "true" : "false"; }

std::string join(const std::vector<std::string_view>& names, std::string_view separator) {
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += separator;
    out += name;
  }
  return out;
}

}  // namespace

std::string update_mode_text(std::string_view updater_key, bool auto_update,
                             const std::optional<std::string>& no_auto_update) {
  if (core::trim_unicode_space(updater_key).empty()) return "off (this build has no updater key)";
  if (!auto_update || no_auto_update == "1") return "manual (`kestrum-agent update`)";
  return "automatic";
}

std::string latest_line(const sync::release::UpdateCheck& check) {
  if (std::holds_alternative<sync::release::UpToDate>(check)) return "latest:    up to date";
  if (const sync::release::Available* release = std::get_if<sync::release::Available>(&check)) {
    return "latest:    " + release->version + " available — run `kestrum-agent update`";
  }
  return "latest:    unknown (" + std::get<sync::release::Failed>(check).text + ")";
}

std::string sample_line(const probes::AiSample& sample) {
  std::string line = "  ";
  line += sample.tool;
  line += ' ';
  line += sample.external_id;
  line += ' ';
  line += probes::sample_state_name(sample.state);
  line += ' ';
  line += sample.project_path.value_or("-");
  return line;
}

int cmd_status() { return cmd_status(program_updater()); }

int cmd_status(const sync::release::Updater& updater) {
  const core::Config config = core::load_config();
  std::optional<std::string> no_auto_update;
  if (config.auto_update) {
    no_auto_update = platform::system_environment().var(NO_AUTO_UPDATE_ENV);
  }

  print_line("version:   " + std::string(sync::HEADLESS_VERSION));
  print_line("server:    " + config.server_url);
  print_line("paired:    " + std::string(bool_text(!config.device_token.empty())));
  print_line("tracking:  " + std::string(bool_text(config.tracking)));
  print_line("updates:   " + update_mode_text(updater.public_key_text, config.auto_update, no_auto_update));
  print_line(latest_line(check_for_update(updater)));
  print_line(config.chat_project_matching
                 ? std::string("chat match: on")
                 : std::string("chat match: off (set \"chat_project_matching\": true in config.json to match AI "
                               "chats to projects on this box)"));

  // No project list: the report never fetches one, so no chat is matched to a project here.
  const probes::ChatProjects projects;
  const probes::ProbeList probes = probes::default_probes(projects);
  probes::ProbeAvailability availability;
  const probes::ScanResult scan = probes::scan_probes(probes, availability);
  const std::string tools = scan.names.empty() ? std::string("none yet") : join(scan.names, ", ");
  print_line("AI tools detected on this box: " + tools);
  print_line("samples this tick: " + std::to_string(scan.samples.size()));
  for (const probes::AiSample& sample : scan.samples) print_line(sample_line(sample));
  return EXIT_OK;
}

}  // namespace kestrum::headless
