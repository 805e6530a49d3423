#include "headless/heartbeat.h"

#include <utility>

#include "core/json_writer.h"
#include "core/json_record.h"

namespace kestrum::headless {

std::string serialize_heartbeat_body(const HeadlessHeartbeatBody& body) {
  std::string out;
  out.reserve(128);
  core::json::Writer w(out);
  w.begin_object();
  sync::write_heartbeat_head(w, body.state, body.until, body.app, body.title, body.done);
  if (!body.agents.empty()) {
    w.key("agents");
    w.begin_array();
    for (const AgentEntry& agent : body.agents) {
      w.begin_object();
      w.key("tool");
      w.string(agent.tool);
      w.key("title");
      if (agent.title) w.string(*agent.title);
      else w.null();
      w.end_object();
    }
    w.end_array();
  }
  if (body.pause_change) core::json::write_member(w, "pauseChange", body.pause_change);
  w.end_object();
  return out;
}

HeartbeatResult heartbeat_exchange(const sync::HttpClient* client, std::string_view server_url,
                                   std::string_view device_token, const HeadlessHeartbeatBody& body) {
  Result<core::HeartbeatResponse> response =
      kestrum::sync::heartbeat_exchange(client, server_url, device_token, serialize_heartbeat_body(body));
  if (!response) return response.error();
  return HeartbeatReply{std::move(response->commands), std::move(response->pause)};
}

void headless_heartbeat(HeadlessHeartbeatBody body, std::string server_url, std::string device_token,
                        std::optional<sync::HttpClient> client, HeartbeatSender sender) {
  HeartbeatResult result = heartbeat_exchange(client ? &*client : nullptr, server_url, device_token, body);
  std::move(sender).send(std::move(result));
}

}  // namespace kestrum::headless
