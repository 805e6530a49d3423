#include "probes/ollama.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/panic.h"
#include "platform/tcp.h"
#include "probes/json_value.h"

namespace kestrum::probes {

std::vector<AiSample> OllamaSampleCache::copy() const {
  std::lock_guard lock(lock_);
  return samples_;
}

void OllamaSampleCache::replace(std::vector<AiSample> samples) {
  std::vector<AiSample> old;
  {
    std::lock_guard lock(lock_);
    old.swap(samples_);
    samples_ = std::move(samples);
  }
  // The old samples are released outside the lock.
}

OllamaServer& default_ollama_server() {
  // Created once, never destroyed: the detached poller may use it until the process ends.
  static OllamaServer* const server = new OllamaServer(OLLAMA_PORT);
  return *server;
}

OllamaSampleCache& ollama_sample_cache() { return default_ollama_server().cache(); }

bool ollama_port_open(const OllamaServer& server) {
  return platform::tcp_loopback_connects(server.port(), std::chrono::milliseconds(OLLAMA_CONNECT_TIMEOUT_MS));
}

void ensure_ollama_poller(OllamaServer& server) {
  if (!ollama_port_open(server)) return;
  std::call_once(server.start_once_, [&server] {
    server.started_.store(true);
    start_ollama_poller(server);
  });
}

void start_ollama_poller(OllamaServer& server) {
  OllamaServer* target = &server;
  auto thread = core::spawn_thread([target] { ollama_poll_loop(*target); }, core::ThreadOptions{"kestrum-ollama"});
  if (thread) thread->detach();
}

void ollama_poll_loop(OllamaServer& server) {
  auto http = platform::make_http_transport();
  if (!http) return;  // the cache stays as it is for the rest of the process
  for (;;) {
    (void)ollama_poll_once(**http, server);
    std::this_thread::sleep_for(std::chrono::seconds(OLLAMA_POLL_SECS));
  }
}

bool ollama_poll_once(platform::HttpTransport& http, OllamaServer& server) {
  platform::HttpRequest request;
  request.method = "GET";
  request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/ps";
  request.connect_timeout = server.http_limit();
  request.head_timeout = server.http_limit();
  request.body_timeout = server.http_limit();
  request.no_proxy = true;

  platform::HttpResult reply = http.send(request);
  if (!reply) return false;
  const platform::HttpResponse& response = reply.value();
  if (response.status < 200 || response.status > 299) return false;
  const auto value = parse_json_value(response.body);
  if (!value) return false;

  std::vector<AiSample> samples;
  if (value->is_object()) {
    auto models = value->find("models");
    if (models != value->end() && models->is_array()) samples = ollama_models_to_samples(*models);
  }
  server.cache().replace(std::move(samples));
  return true;
}

std::vector<AiSample> ollama_models_to_samples(const nlohmann::json& models) {
  std::vector<AiSample> out;
  if (!models.is_array()) return out;
  for (const nlohmann::json& model : models) {
    if (!model.is_object()) continue;
    auto name = model.find("name");
    if (name == model.end() || !name->is_string()) continue;
    const std::string& text = name->get_ref<const std::string&>();
    AiSample s;
    s.tool = "ollama";
    s.external_id = "ollama-" + text;
    s.model = text;
    s.state = SampleState::Running;
    out.push_back(std::move(s));
  }
  return out;
}

bool OllamaProbe::is_available() const {
  if (!ollama_port_open(*server_)) return false;
  ensure_ollama_poller(*server_);
  return true;
}

std::vector<AiSample> OllamaProbe::scan() {
  ensure_ollama_poller(*server_);
  return server_->cache().copy();
}

}  // namespace kestrum::probes
