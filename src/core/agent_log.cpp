#include "core/agent_log.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "core/data_dir.h"
#include "core/time_format.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace kestrum::core {

void agent_log(std::string_view message) {
  std::string echo = "[agent] ";
  echo.append(message);
  echo.push_back('\n');
  (void)std::fwrite(echo.data(), 1, echo.size(), stderr);

  const std::filesystem::path path = data_dir() / "agent.log";
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > AGENT_LOG_MAX_BYTES) std::filesystem::remove(path, ec);

  const platform::WallTime now = platform::wall_now();
  std::string line = format_rfc3339_utc(now.sec, now.nsec);
  line.push_back(' ');
  line.append(message);
  line.push_back('\n');
  (void)platform::append_private_file(path, line);
}

}  // namespace kestrum::core
