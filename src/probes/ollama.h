// The ollama probe: the models a local Ollama server reports as running ("/api/ps"), one running
// session each. A background poller asks the server every 30 seconds and keeps the answer as
// ready-made samples; a scan only copies them, so the probe's caller never waits on HTTP.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http.h"
#include "probes/probe.h"

namespace kestrum::probes {

inline constexpr std::uint16_t OLLAMA_PORT = 11434;
// The port test's limit on establishing the TCP connection.
inline constexpr int OLLAMA_CONNECT_TIMEOUT_MS = 20;
// The poller's limits: for the reply's status and headers (connection included), then again for
// its body.
inline constexpr int OLLAMA_HTTP_TIMEOUT_MS = 40;
// Pause after every poll, successful or not.
inline constexpr int OLLAMA_POLL_SECS = 30;

// The samples of the last successful poll. The poller swaps the list in; scans copy it.
class OllamaSampleCache {
 public:
  std::vector<AiSample> copy() const;
  void replace(std::vector<AiSample> samples);

 private:
  mutable std::mutex lock_;
  std::vector<AiSample> samples_;
};

// One Ollama server as the probe knows it: its loopback port, the sample cache its poller fills
// and the guard that starts that poller at most once. The agent has exactly one
// (`default_ollama_server`); the poller thread, once started, uses it until the process ends, so it
// must never be destroyed.
class OllamaServer {
 public:
  // `http_limit` is the poller's limit for the reply's head and again for its body: the agent's
  // server keeps OLLAMA_HTTP_TIMEOUT_MS; a test that is not about the limit may give more room.
  explicit OllamaServer(std::uint16_t port,
                        std::chrono::milliseconds http_limit = std::chrono::milliseconds(OLLAMA_HTTP_TIMEOUT_MS))
      : port_(port), http_limit_(http_limit) {}
  OllamaServer(const OllamaServer&) = delete;
  OllamaServer& operator=(const OllamaServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::chrono::milliseconds http_limit() const { return http_limit_; }
  OllamaSampleCache& cache() { return cache_; }
  // Whether start_ollama_poller has run for this server (whether or not the thread started).
  bool poller_started() const { return started_.load(); }

 private:
  friend void ensure_ollama_poller(OllamaServer& server);
  std::uint16_t port_;
  std::chrono::milliseconds http_limit_;
  OllamaSampleCache cache_;
  std::once_flag start_once_;
  std::atomic<bool> started_{false};
};

// The process's server on 127.0.0.1:11434, created on first use and never destroyed.
OllamaServer& default_ollama_server();
// Its sample cache.
OllamaSampleCache& ollama_sample_cache();

// True when a TCP connection to the server's port is established within 20 ms; closed at once.
bool ollama_port_open(const OllamaServer& server = default_ollama_server());
// When the port is open, starts the server's poller unless it was started before (also when that
// start failed).
void ensure_ollama_poller(OllamaServer& server = default_ollama_server());
// Starts the detached thread "kestrum-ollama" running ollama_poll_loop. Silent on failure.
void start_ollama_poller(OllamaServer& server);
// The poller's body: polls at once and then every 30 seconds, for ever. Returns only when its
// HTTP client cannot be built.
void ollama_poll_loop(OllamaServer& server);
// One poll: GET /api/ps on the server, directly (never through a proxy). A reply 2xx whose body
// is JSON replaces the cache (with the samples of its "models" array, or with nothing when there is
// no such array) and answers true; any failure leaves the cache as it was and answers false.
bool ollama_poll_once(platform::HttpTransport& http, OllamaServer& server);
// One sample per element that is an object with a string "name", in order.
std::vector<AiSample> ollama_models_to_samples(const nlohmann::json& models);

class OllamaProbe final : public Probe {
 public:
  explicit OllamaProbe(OllamaServer& server = default_ollama_server()) : server_(&server) {}

  std::string_view name() const override { return "ollama"; }
  // The port test; an open port also starts the poller the first time.
  bool is_available() const override;
  // The poller's samples of the moment (starting it first when the port is open); never waits for
  // a poll.
  std::vector<AiSample> scan() override;

 private:
  OllamaServer* server_;
};

}  // namespace kestrum::probes
