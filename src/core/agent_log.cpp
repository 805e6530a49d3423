#include "core/agent_log.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "core/data_dir.h"
#include "core/time_format.h"
#include "core/utf8.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace kestrum::core {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_byte_escape(std::string& out, unsigned char byte) {
  out += "\\x";
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0xF]);
}

}  // namespace

std::string log_safe_text(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size();) {
    const auto byte = static_cast<unsigned char>(message[i]);
    const std::size_t length = utf8_sequence_length(message, i);
    if (length == 0) {
      append_byte_escape(out, byte);  // not UTF-8: an 8-bit terminal control, perhaps
      ++i;
      continue;
    }
    if (length == 1) {
      switch (byte) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (byte < 0x20 || byte == 0x7F) {
            append_byte_escape(out, byte);
          } else {
            out.push_back(static_cast<char>(byte));
          }
      }
      ++i;
      continue;
    }
    const auto second = static_cast<unsigned char>(message[i + 1]);
    const bool c1_control = byte == 0xC2 && second < 0xA0;  // U+0080 to U+009F
    const bool line_break = byte == 0xE2 && second == 0x80 &&
                            (static_cast<unsigned char>(message[i + 2]) == 0xA8 ||
                             static_cast<unsigned char>(message[i + 2]) == 0xA9);  // U+2028, U+2029
    if (c1_control) {
      out += "\\u00";
      out.push_back(kHex[second >> 4]);
      out.push_back(kHex[second & 0xF]);
    } else if (line_break) {
      out += static_cast<unsigned char>(message[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(message.substr(i, length));
    }
    i += length;
  }
  return out;
}

void agent_log(std::string_view message) {
  const std::string text = log_safe_text(message);
  std::string echo = "[agent] ";
  echo.append(text);
  echo.push_back('\n');
  (void)std::fwrite(echo.data(), 1, echo.size(), stderr);

  const std::filesystem::path path = data_dir() / "agent.log";
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > AGENT_LOG_MAX_BYTES) std::filesystem::remove(path, ec);

  const platform::WallTime now = platform::wall_now();
  std::string line = format_rfc3339_utc(now.sec, now.nsec);
  line.push_back(' ');
  line.append(text);
  line.push_back('\n');
  (void)platform::append_private_file(path, line);
}

}  // namespace kestrum::core
