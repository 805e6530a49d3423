// One heartbeat of the headless agent: its own body (the shared head members, then its agents)
// and the worker that runs the shared exchange of sync/heartbeat.h on a thread of its own and
// answers once over a one-shot channel: the reply's remote commands and pause, or a result word.
// The exchange logs nothing, changes no setting and never retries; applying the reply is the run
// loop's work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "base/result.h"
#include "core/oneshot.h"
#include "core/server_records.h"
#include "sync/heartbeat.h"
#include "core/oneshot.h"
#include "sync/http_client.h"

namespace kestrum::headless {

// Most agents listed in one heartbeat.
inline constexpr std::size_t MAX_HEARTBEAT_AGENTS = 24;

// One AI agent at work on the device.
struct AgentEntry {
  std::string tool;
  std::optional<std::string> title;  // written as null when absent
  friend bool operator==(const AgentEntry&, const AgentEntry&) = default;
};

// The heartbeat body, written compact in this member order: "state", "until", "app", "title" and
// "done" always (absent values as null), "agents" only when the list is not empty, "pauseChange"
// only when one is given.
struct HeadlessHeartbeatBody {
  std::string state;                  // "active", "off", "paused" or "stopped"
  std::optional<std::int64_t> until;  // Unix seconds: when the pause ends
  std::optional<std::string> app;
  std::optional<std::string> title;
  std::vector<std::string> done;      // ids of the remote commands handled
  std::vector<AgentEntry> agents;
  std::optional<core::PauseChange> pause_change;
  friend bool operator==(const HeadlessHeartbeatBody&, const HeadlessHeartbeatBody&) = default;
};

std::string serialize_heartbeat_body(const HeadlessHeartbeatBody& body);

// What a heartbeat reply carries for the run loop.
struct HeartbeatReply {
  std::vector<core::Command> commands;
  core::ReplyPause pause;
};

// A reply, or one result word as the error: "offline", "unpaired", "signed_out" or "server".
using HeartbeatResult = Result<HeartbeatReply>;
using HeartbeatSender = core::OneShotSender<HeartbeatResult>;
using HeartbeatReceiver = core::OneShotReceiver<HeartbeatResult>;

// One exchange on the calling thread (`heartbeat_exchange` of sync/heartbeat.h with this body);
// the reply's commands and pause, or its result word.
HeartbeatResult heartbeat_exchange(const sync::HttpClient* client, std::string_view server_url,
                                   std::string_view device_token, const HeadlessHeartbeatBody& body);

// The worker's body: one exchange with its own copies of everything, then exactly one result on
// `sender` (dropped when the run loop has stopped waiting). `client` is a copy of the shared API
// client (it shares the transport), or none when building that client failed.
void headless_heartbeat(HeadlessHeartbeatBody body, std::string server_url, std::string device_token,
                        std::optional<sync::HttpClient> client, HeartbeatSender sender);

}  // namespace kestrum::headless
