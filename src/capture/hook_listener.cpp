#include "capture/hook_listener.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <string_view>

#include "core/agent_log.h"
#include "core/panic.h"

namespace kestrum::capture {

using core::json::field;
using core::json::Presence;

namespace {

constexpr std::array<core::json::FieldSpec<TabEvent>, 6> kTabEventFields = {
    field<&TabEvent::ai>("ai", Presence::kOptional),
    field<&TabEvent::title>("title", Presence::kOptional),
    field<&TabEvent::clear>("clear", Presence::kOptional),
    field<&TabEvent::host>("host", Presence::kOptional),
    field<&TabEvent::path>("path", Presence::kOptional),
    field<&TabEvent::text>("text", Presence::kOptional),
};
constexpr std::array<core::json::FieldSpec<LinkRequest>, 2> kLinkRequestFields = {
    field<&LinkRequest::token>("token", Presence::kRequired),
    field<&LinkRequest::server>("server", Presence::kOptional),
};
constexpr std::array<core::json::FieldSpec<SettingsPatch>, 3> kSettingsPatchFields = {
    field<&SettingsPatch::autostart>("autostart", Presence::kOptional),
    field<&SettingsPatch::screenshots>("screenshots", Presence::kOptional),
    field<&SettingsPatch::ocr>("ocr", Presence::kOptional),
};
constexpr std::array<core::json::FieldSpec<PauseRequest>, 1> kPauseRequestFields = {
    field<&PauseRequest::minutes>("minutes", Presence::kOptional),
};

constexpr std::string_view kTextType = "text/plain; charset=UTF-8";
constexpr std::string_view kJsonType = "application/json";
constexpr std::string_view kAllowOrigin = "Access-Control-Allow-Origin";
constexpr std::array<std::string_view, 3> kExtensionOrigins = {"chrome-extension://", "moz-extension://",
                                                               "safari-web-extension://"};

platform::ServerReply text_reply(std::uint16_t status, std::string_view text, bool allow_origin = false) {
  platform::ServerReply reply;
  reply.status = status;
  reply.headers.emplace_back("Content-Type", kTextType);
  if (allow_origin) reply.headers.emplace_back(kAllowOrigin, "*");
  reply.body = text;
  return reply;
}

bool origin_allowed(const platform::ServerRequest& request) {
  const std::string* origin = request.header("Origin");
  if (origin == nullptr) return true;
  return std::any_of(kExtensionOrigins.begin(), kExtensionOrigins.end(),
                     [&](std::string_view prefix) { return origin->starts_with(prefix); });
}

// Equal length, then every byte compared without stopping early.
bool key_right(const platform::ServerRequest& request, const std::string& key) {
  const std::string* given = request.header("x-kestrum-key");
  if (key.empty() || given == nullptr || given->size() != key.size()) return false;
  return sodium_memcmp(given->data(), key.data(), key.size()) == 0;
}

// The first `max_chars` Unicode scalar values of valid UTF-8 text.
void cut_to_chars(std::string& text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == max_chars) {
      text.resize(i);
      return;
    }
    ++chars;
  }
}

enum class Route { kNone, kPing, kLink, kState, kGetSettings, kSetSettings, kTab, kPause, kResume };

Route route_of(std::string_view method, std::string_view target) {
  struct Entry {
    std::string_view method;
    std::string_view path;
    Route route;
  };
  static constexpr std::array<Entry, 8> kRoutes = {{
      {"GET", "/ping", Route::kPing},
      {"POST", "/link", Route::kLink},
      {"GET", "/state", Route::kState},
      {"GET", "/settings", Route::kGetSettings},
      {"POST", "/settings", Route::kSetSettings},
      {"POST", "/tab", Route::kTab},
      {"POST", "/pause", Route::kPause},
      {"POST", "/resume", Route::kResume},
  }};
  for (const Entry& e : kRoutes) {
    if (e.method == method && e.path == target) return e.route;
  }
  return Route::kNone;
}

void stamp(const StampHandle& handle, std::int64_t now) {
  if (handle) handle->store(now);
}

bool needs_key(Route route) { return route != Route::kNone && route != Route::kPing && route != Route::kLink; }

// The answer a request gets from its head alone, whatever its body: the Origin rule, a route
// outside the table, a route that needs the key called without it (stamped as keyless).
std::optional<platform::ServerReply> head_refusal(const platform::ServerRequest& request,
                                                  const HookListenerContext& ctx) {
  if (!origin_allowed(request)) return text_reply(403, "forbidden");
  const Route route = route_of(request.method, request.target);
  if (route == Route::kNone) return text_reply(404, "not found");
  if (needs_key(route) && !key_right(request, ctx.listener_key)) {
    stamp(ctx.extension_keyless_at, ctx.clock->unix_now());
    return text_reply(401, "missing or invalid key");
  }
  return std::nullopt;
}

// Removes a handler's registry entry when the last holder lets go: the handler when it has its
// answer (or ends by a panic), or the request when it ends before it reached a handler.
class RegistryTicket {
 public:
  RegistryTicket(std::shared_ptr<HandlerRegistry> registry, std::uint64_t id) : registry_(std::move(registry)), id_(id) {}
  ~RegistryTicket() { registry_->remove(id_); }
  RegistryTicket(const RegistryTicket&) = delete;
  RegistryTicket& operator=(const RegistryTicket&) = delete;

 private:
  std::shared_ptr<HandlerRegistry> registry_;
  std::uint64_t id_;
};

}  // namespace

const core::json::RecordSpec<TabEvent>& record_spec(std::type_identity<TabEvent>) {
  static const core::json::RecordSpec<TabEvent> spec{"TabEvent", kTabEventFields, 0};
  return spec;
}
const core::json::RecordSpec<LinkRequest>& record_spec(std::type_identity<LinkRequest>) {
  static const core::json::RecordSpec<LinkRequest> spec{"LinkRequest", kLinkRequestFields, 1};
  return spec;
}
const core::json::RecordSpec<SettingsPatch>& record_spec(std::type_identity<SettingsPatch>) {
  static const core::json::RecordSpec<SettingsPatch> spec{"SettingsPatch", kSettingsPatchFields, 0};
  return spec;
}
const core::json::RecordSpec<PauseRequest>& record_spec(std::type_identity<PauseRequest>) {
  static const core::json::RecordSpec<PauseRequest> spec{"PauseRequest", kPauseRequestFields, 0};
  return spec;
}

// ---- registry ----------------------------------------------------------------------------------

namespace {

// With 8 or more entries, forgets those that started 30 seconds or more before `now`; answers
// whether fewer than 8 remain.
bool room_after_forgetting(std::vector<std::pair<std::uint64_t, platform::MonotonicInstant>>& entries,
                           platform::MonotonicInstant now) {
  if (entries.size() < HOOK_MAX_ACTIVE_HANDLERS) return true;
  const auto forget = std::chrono::seconds(HOOK_HANDLER_FORGET_SECS);
  std::erase_if(entries, [&](const auto& entry) { return entry.second <= now && now - entry.second >= forget; });
  return entries.size() < HOOK_MAX_ACTIVE_HANDLERS;
}

}  // namespace

std::optional<std::uint64_t> HandlerRegistry::admit(platform::MonotonicInstant now) {
  std::lock_guard lock(mutex_);
  if (!room_after_forgetting(entries_, now)) return std::nullopt;
  const std::uint64_t id = ++next_id_;
  entries_.emplace_back(id, now);
  return id;
}

bool HandlerRegistry::has_room(platform::MonotonicInstant now) {
  std::lock_guard lock(mutex_);
  return room_after_forgetting(entries_, now);
}

void HandlerRegistry::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) { return entry.first == id; });
}

std::size_t HandlerRegistry::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// ---- records -----------------------------------------------------------------------------------

TabRecords tab_event_to_records(TabEvent event) {
  TabRecords out;
  if (event.clear) {
    out.tab.emplace();
  } else if (event.host) {
    BrowserTab tab;
    tab.title = std::move(event.title);
    tab.host = std::move(event.host);
    tab.path = std::move(event.path);
    tab.text = std::move(event.text);
    if (tab.text) cut_to_chars(*tab.text, TAB_TEXT_MAX_CHARS);
    out.tab = std::move(tab);
  }
  if (event.ai) {
    core::WebAiObservation& ai = *event.ai;
    probes::AiSample sample;
    if (ai.elapsed_sec) sample.elapsed_sec = std::min(*ai.elapsed_sec, WEB_ELAPSED_CAP_SECS);
    sample.tool = std::move(ai.tool);
    sample.external_id = std::move(ai.external_id);
    sample.title = std::move(ai.title);
    sample.chat_project_id = std::move(ai.chat_project_id);
    sample.source = "extension";
    sample.tokens = 0;
    sample.cost_usd = 0.0;
    const bool working = ai.state == "working";
    sample.active = working;
    sample.state = working ? probes::SampleState::Working : probes::SampleState::Running;
    out.observation = std::move(sample);
  }
  return out;
}

platform::ServerReply hook_json_reply(const nlohmann::json& value) {
  platform::ServerReply reply;
  reply.status = 200;
  reply.headers.emplace_back("Content-Type", kJsonType);
  reply.headers.emplace_back(kAllowOrigin, "*");
  reply.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return reply;
}

std::size_t hook_body_limit(std::string_view method, std::string_view target) {
  switch (route_of(method, target)) {
    case Route::kLink: return HOOK_LINK_BODY_MAX;
    case Route::kSetSettings:
    case Route::kPause: return HOOK_SMALL_BODY_MAX;
    case Route::kTab: return HOOK_TAB_BODY_MAX;
    default: return 0;
  }
}

// ---- one request -------------------------------------------------------------------------------

platform::ServerReply handle_hook_request(const platform::ServerRequest& request, const HookListenerContext& ctx) {
  if (std::optional<platform::ServerReply> refused = head_refusal(request, ctx)) return std::move(*refused);
  const Route route = route_of(request.method, request.target);
  switch (route) {
    case Route::kPing: {
      const std::int64_t now = ctx.clock->unix_now();
      stamp(ctx.extension_keyless_at, now);
      if (key_right(request, ctx.listener_key)) stamp(ctx.extension_seen_at, now);
      return text_reply(200, "kestrum-agent", true);
    }
    case Route::kLink: {
      Result<LinkRequest> link = core::json::parse<LinkRequest>(request.body);
      LinkRequest body = link ? std::move(*link) : LinkRequest{};
      if (ctx.listener_key.empty()) return text_reply(403, "forbidden");
      if (!ctx.control->hook_link(body.token, body.server)) return text_reply(403, "forbidden");
      stamp(ctx.extension_seen_at, ctx.clock->unix_now());
      return hook_json_reply(nlohmann::json{{"key", ctx.listener_key}});
    }
    default: break;
  }
  // The routes that need the key, called with it (`head_refusal` answered the others).
  stamp(ctx.extension_seen_at, ctx.clock->unix_now());
  switch (route) {
    case Route::kState: return hook_json_reply(ctx.control->hook_status());
    case Route::kGetSettings: return hook_json_reply(ctx.control->hook_settings());
    case Route::kSetSettings: {
      Result<SettingsPatch> patch = core::json::parse<SettingsPatch>(request.body);
      if (!patch || (!patch->autostart && !patch->screenshots && !patch->ocr)) {
        return text_reply(400, "expected autostart, screenshots, or ocr");
      }
      return hook_json_reply(ctx.control->hook_set_settings(patch->autostart, patch->screenshots, patch->ocr));
    }
    case Route::kTab: {
      Result<TabEvent> event = core::json::parse<TabEvent>(request.body);
      if (event) {
        TabRecords records = tab_event_to_records(std::move(*event));
        if (records.tab) (void)ctx.tab_tx.send(std::move(*records.tab));
        if (records.observation) (void)ctx.web_observation_tx.send(std::move(*records.observation));
      }
      return text_reply(200, "ok", true);
    }
    case Route::kPause: {
      Result<PauseRequest> pause = core::json::parse<PauseRequest>(request.body);
      if (!pause || (pause->minutes && (*pause->minutes < 1 || *pause->minutes > 1440))) {
        return text_reply(400, "minutes must be 1\u20131440 or null");
      }
      return hook_json_reply(ctx.control->hook_pause(pause->minutes));
    }
    case Route::kResume: return hook_json_reply(ctx.control->hook_resume());
    default: return text_reply(404, "not found");
  }
}

// ---- the listener ------------------------------------------------------------------------------

namespace {

struct ListenerShared {
  std::atomic<platform::LoopbackHttpServer*> server{nullptr};
};

// An admitted request with its body, for a handler. Its ticket holds its registry entry.
struct HandlerJob {
  platform::ServerRequest request;
  platform::ReplyHandle reply;
  std::shared_ptr<RegistryTicket> ticket;
};

}  // namespace

// The handler threads (see `HookListener`). Shared with its threads, which hold it while they run.
class HandlerPool : public std::enable_shared_from_this<HandlerPool> {
 public:
  HandlerPool(std::shared_ptr<const HookListenerContext> ctx, std::shared_ptr<ListenerShared> shared)
      : ctx_(std::move(ctx)), shared_(std::move(shared)) {}

  void submit(HandlerJob job) {
    bool start = false;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      queue_.push_back(std::move(job));
      // Each waiting thread takes one job; a job no waiting thread will take gets a thread of its own.
      if (waiting_ >= queue_.size()) {
        wake_.notify_one();
      } else {
        ++threads_;
        start = true;
      }
    }
    if (start) start_thread();
  }

  // The threads end once their handlers do; requests not yet taken are closed without a reply.
  void close() {
    std::deque<HandlerJob> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      dropped.swap(queue_);
    }
    wake_.notify_all();
  }

 private:
  void start_thread() {
    Result<core::WorkerThread> started =
        core::spawn_thread([self = shared_from_this()] { self->work(); }, core::ThreadOptions{"hook-request"});
    if (started) {
      started->detach();
      return;
    }
    {
      std::lock_guard lock(mutex_);
      --threads_;
    }
    // Without handler threads the listener cannot go on: the hooks learn why, and it ends.
    core::run_panic_hook(core::PanicInfo{__FILE__, __LINE__, 0, "failed to spawn thread: " + started.error_text()});
    if (platform::LoopbackHttpServer* server = shared_->server.load()) server->stop();
  }

  void work() {
    // Counts the thread out however it ends, by a handler's panic too.
    struct Leave {
      HandlerPool& pool;
      ~Leave() {
        std::lock_guard lock(pool.mutex_);
        --pool.threads_;
      }
    } leave{*this};
    std::unique_lock lock(mutex_);
    while (true) {
      ++waiting_;
      wake_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      --waiting_;
      if (queue_.empty()) return;
      HandlerJob job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run(std::move(job));
      lock.lock();
      if (threads_ > HOOK_MAX_ACTIVE_HANDLERS && queue_.empty()) return;
    }
  }

  void run(HandlerJob job) const {
    platform::ServerReply reply = handle_hook_request(job.request, *ctx_);
    // The handler is done: its entry goes before the reply can bring the client's next request.
    job.ticket.reset();
    job.reply.send(std::move(reply));
  }

  const std::shared_ptr<const HookListenerContext> ctx_;
  const std::shared_ptr<ListenerShared> shared_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<HandlerJob> queue_;
  std::size_t threads_ = 0;  // running, busy or waiting
  std::size_t waiting_ = 0;  // waiting for a job
  bool closed_ = false;
};

namespace {

platform::ServerReply busy_reply() { return text_reply(503, "busy"); }

// Judges each request on its head (see the file's header): answers it there, or admits it with
// its body limit and hands it to the pool once its body is read.
platform::HeadHandler head_handler(std::shared_ptr<const HookListenerContext> ctx,
                                   std::shared_ptr<HandlerRegistry> registry, std::shared_ptr<HandlerPool> pool) {
  // /link needs no key and runs a handler: a limit of its own, counted once its body is read, so
  // that neither its bodies nor its handlers take anything from the keyed requests.
  auto links = std::make_shared<HandlerRegistry>();
  return [ctx = std::move(ctx), registry = std::move(registry), pool = std::move(pool),
          links = std::move(links)](const platform::ServerRequest& head) -> platform::Admission {
    platform::Admission admission;
    if (std::optional<platform::ServerReply> refused = head_refusal(head, *ctx)) {
      admission.reply = std::move(refused);
      return admission;
    }
    const Route route = route_of(head.method, head.target);
    // Answered here, whatever the handlers do: the extension's way of finding the agent.
    if (route == Route::kPing) {
      admission.reply = handle_hook_request(head, *ctx);
      return admission;
    }
    // With every slot taken by a running handler, the body is not read at all.
    if (!registry->has_room(ctx->clock->monotonic_now())) {
      admission.reply = busy_reply();
      return admission;
    }
    // A slot is taken, or not, once the body has arrived: one that trickles in holds none.
    const std::shared_ptr<HandlerRegistry>& slots = route == Route::kLink ? links : registry;
    admission.body_limit = hook_body_limit(head.method, head.target);
    admission.run = [ctx, slots, pool](platform::ServerRequest request, platform::ReplyHandle reply) {
      std::optional<std::uint64_t> id = slots->admit(ctx->clock->monotonic_now());
      if (!id) return reply.send(busy_reply());
      pool->submit(HandlerJob{std::move(request), std::move(reply), std::make_shared<RegistryTicket>(slots, *id)});
    };
    return admission;
  };
}

}  // namespace

Result<std::unique_ptr<HookListener>> HookListener::bind(HookListenerContext ctx) {
  auto listener = std::unique_ptr<HookListener>(new HookListener);
  listener->registry_ = std::make_shared<HandlerRegistry>();
  auto shared = std::make_shared<ListenerShared>();
  platform::LoopbackServerOptions options;
  options.port = ctx.port;
  options.idle_timeout = ctx.idle_timeout;
  options.request_timeout = ctx.arrival_timeout;
  options.connection_limit = ctx.max_connections;
  auto context = std::make_shared<const HookListenerContext>(std::move(ctx));
  listener->pool_ = std::make_shared<HandlerPool>(context, shared);
  Result<std::unique_ptr<platform::LoopbackHttpServer>> server =
      platform::LoopbackHttpServer::bind(options, head_handler(context, listener->registry_, listener->pool_));
  if (!server) return server.error();
  listener->server_ = std::move(*server);
  shared->server.store(listener->server_.get());
  return listener;
}

HookListener::~HookListener() {
  if (pool_) pool_->close();
}

std::unique_ptr<HookListener> bind_hook_listener(const HookListenerContext& ctx, platform::StopRequest* stop) {
  std::uint64_t delay = 1;
  while (true) {
    Result<std::unique_ptr<HookListener>> listener = HookListener::bind(ctx);
    if (listener) return std::move(*listener);
    core::agent_log("hook listener failed to bind on " + std::to_string(ctx.port) + ": " + listener.error_text() +
              " \u2014 retrying in " + std::to_string(delay) + "s");
    ctx.clock->wait_for(std::chrono::seconds(delay), stop);
    if (stop != nullptr && stop->requested()) return nullptr;
    delay = std::min(delay * 2, HOOK_BIND_RETRY_MAX_SECS);
  }
}

void hook_listener_start(HookListenerContext ctx) {
  std::unique_ptr<HookListener> listener = bind_hook_listener(ctx);
  if (listener) listener->serve();
  // The listener lives with the process: a failed server ends the thread without a log line.
  (void)listener.release();
}

}  // namespace kestrum::capture
