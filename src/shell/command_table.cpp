#include "shell/command_table.h"

#include "app/assets.h"
#include "app/context.h"
#include "app/desktop_app.h"
#include "core/config.h"
#include "shell/app_state.h"
#include "shell/commands.h"
#include "shell/plugs.h"

namespace kestrum::shell {

Result<nlohmann::ordered_json> frontend_command_table(std::unique_ptr<platform::desktop::Backend> backend) {
  // Registration only stores the commands: nothing runs, no thread starts and no file is read.
  app::DesktopApp app(std::move(backend), app::generate_context(app::EMBEDDED_ASSETS));
  auto state = std::make_shared<const AppState>(build_app_state(make_early_parts(core::default_config()), true, 0));
  if (Status s = register_commands(app, state, default_shell_plugs()); !s) return s.error();
  return app.command_table();
}

std::string command_table_text(const nlohmann::ordered_json& table) { return table.dump(2) + "\n"; }

}  // namespace kestrum::shell
