#include "headless/heartbeat.h"

#include <utility>

#include "core/json_writer.h"
#include "core/status_json.h"
#include "sync/device_api.h"

namespace kestrum::headless {
namespace {

void write_optional_string(json::Writer& w, const std::optional<std::string>& value) {
  if (value) w.string(*value);
  else w.null();
}

}  // namespace

std::string serialize_heartbeat_body(const HeadlessHeartbeatBody& body) {
  std::string out;
  out.reserve(128);
  json::Writer w(out);
  w.begin_object();
  w.key("state");
  w.string(body.state);
  w.key("until");
  if (body.until) w.int64(*body.until);
  else w.null();
  w.key("app");
  write_optional_string(w, body.app);
  w.key("title");
  write_optional_string(w, body.title);
  w.key("done");
  w.begin_array();
  for (const std::string& id : body.done) w.string(id);
  w.end_array();
  if (!body.agents.empty()) {
    w.key("agents");
    w.begin_array();
    for (const AgentEntry& agent : body.agents) {
      w.begin_object();
      w.key("tool");
      w.string(agent.tool);
      w.key("title");
      write_optional_string(w, agent.title);
      w.end_object();
    }
    w.end_array();
  }
  if (body.pause_change) write_pause_change_field(w, "pauseChange", body.pause_change);
  w.end_object();
  return out;
}

HeartbeatResult heartbeat_exchange(const HttpClient* client, std::string_view server_url,
                                   std::string_view device_token, const HeadlessHeartbeatBody& body) {
  if (client == nullptr) return Error{std::string(word::kOffline)};
  PreparedRequest request = client->post(device_api_url(server_url, HEARTBEAT_PATH));
  request.json(serialize_heartbeat_body(body));
  Result<platform::HttpResponse> reply = device_api_send(device_token, std::move(request));
  if (!reply) return reply.error();
  Result<HeartbeatResponse> response = read_json_reply<HeartbeatResponse>(*reply);
  if (!response) return response.error();
  return HeartbeatReply{std::move(response->commands), std::move(response->pause)};
}

void headless_heartbeat(HeadlessHeartbeatBody body, std::string server_url, std::string device_token,
                        std::optional<HttpClient> client, HeartbeatSender sender) {
  HeartbeatResult result = heartbeat_exchange(client ? &*client : nullptr, server_url, device_token, body);
  std::move(sender).send(std::move(result));
}

}  // namespace kestrum::headless
