// The loopback HTTP server over libmicrohttpd, driven from the caller's thread (epoll, no internal
// thread). The listening socket is our own, so a failed bind reports the system's text, and so are
// the accepts: each accepted socket is handed to the library only once there is room for it (see
// `connection_limit`), which the library itself cannot make, having no notion of which connection
// to give up. Each request's raw target comes from the URI callback, before the library splits off
// the query and decodes escapes. An admitted request is suspended while its reply is being made
// elsewhere and resumed when the reply is sent.
#include "platform/http_server.h"

#include "platform/linux/posix_io.h"
#include "platform/process.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <set>


namespace kestrum::platform {

const std::string* ServerRequest::header(std::string_view name) const {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const auto& [key, value] : headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i) same = lower(key[i]) == lower(name[i]);
    if (same) return &value;
  }
  return nullptr;
}

// Wakes the serving thread: a resumed connection or a stop is waiting.
struct Waker {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ~Waker() {
    if (fd >= 0) ::close(fd);
  }
  void wake() const {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }
  void drain() const {
    std::uint64_t count;
    (void)!::read(fd, &count, sizeof count);
  }
};

// Shared between the server and the handle of one suspended request.
struct ReplyHandle::State {
  std::shared_ptr<const Waker> waker;
  std::mutex mutex;
  MHD_Connection* connection = nullptr;
  bool finished = false;   // a reply was sent or the handle was dropped
  bool abandoned = false;  // the server stopped; the connection is gone
  std::optional<ServerReply> reply;
};

namespace {

// One request as the server sees it, from its URI callback to its completion.
struct RequestContext {
  ServerRequest request;
  bool head_seen = false;
  bool dispatched = false;
  std::size_t body_limit = 0;
  std::function<void(ServerRequest, ReplyHandle)> run;
  std::shared_ptr<ReplyHandle::State> pending;
  std::optional<ServerReply> early_reply;  // decided on the head, written once the request is complete
};

// Whether the request's head announces a body.
bool carries_body(const ServerRequest& head) {
  if (head.header("Transfer-Encoding") != nullptr) return true;
  const std::string* length = head.header("Content-Length");
  return length != nullptr && length->find_first_not_of('0') != std::string::npos;
}

// One connection from its acceptance to its close, with the stage that decides whether it may be
// closed to make room: idle (no request begun since it opened or since its last reply), reading
// (a request is arriving, or its early answer is being written) or answering (a handler has the
// request; never closed to make room).
struct Connection {
  enum class Stage { kIdle, kReading, kAnswering };
  int fd = -1;
  Stage stage = Stage::kIdle;
  bool listed = false;   // in the list of its stage (idle or reading)
  bool closing = false;  // shut down (to make room, or late); the library closes it on its next turn
  std::list<Connection*>::iterator place;
  // When the request under way began to arrive (its first line), while reading.
  std::chrono::steady_clock::time_point reading_since{};
  // The request under way: freed when the library completes it, or else when the connection
  // closes.
  RequestContext* request = nullptr;
};

// A connection arriving at the limit may push the open ones this far over it while the ones shut
// down to make room are being closed; accepting waits beyond that.
constexpr unsigned kRoomBeingMade = 16;
// After the system refused an accept (for want of descriptors or memory, mostly), accepting rests
// this long (the pending connection would otherwise wake the loop at once, again and again).
constexpr std::chrono::milliseconds kAcceptRest{100};

// The connections the server admits: the wanted number, at most a quarter of the descriptor limit.
unsigned admitted_connections(unsigned wanted) {
  std::uint64_t limit = std::max(wanted, 1u);
  if (std::optional<std::uint64_t> descriptors = descriptor_limit()) {
    limit = std::min<std::uint64_t>(limit, std::max<std::uint64_t>(*descriptors / 4, 1));
  }
  return static_cast<unsigned>(limit);
}

MHD_Response* make_response(const ServerReply& reply) {
  MHD_Response* response = MHD_create_response_from_buffer(
      reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return nullptr;
  for (const auto& [name, value] : reply.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
  return response;
}

MHD_Result queue(MHD_Connection* connection, const ServerReply& reply) {
  MHD_Response* response = make_response(reply);
  if (response == nullptr) return MHD_NO;
  MHD_Result r = MHD_queue_response(connection, reply.status, response);
  MHD_destroy_response(response);
  return r;
}

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, size_t key_size, const char* value,
                          size_t value_size) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
  headers->emplace_back(std::string(key, key_size), value ? std::string(value, value_size) : std::string());
  return MHD_YES;
}

}  // namespace

class MhdServer final : public LoopbackHttpServer {
 public:
  MhdServer(int fd, std::uint16_t port, HeadHandler handler) : fd_(fd), port_(port), handler_(std::move(handler)) {}
  ~MhdServer() override {
    if (daemon_ != nullptr) {
      abandon_pending();
      MHD_stop_daemon(daemon_);
    }
    if (fd_ >= 0) ::close(fd_);
  }

  Status start(const LoopbackServerOptions& options) {
    limit_ = admitted_connections(options.connection_limit);
    request_timeout_ = options.request_timeout;
    daemon_ = MHD_start_daemon(
        MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET, 0, nullptr, nullptr,
        &MhdServer::on_access, this, MHD_OPTION_URI_LOG_CALLBACK, &MhdServer::on_uri, this,
        MHD_OPTION_NOTIFY_COMPLETED, &MhdServer::on_completed, this, MHD_OPTION_NOTIFY_CONNECTION,
        &MhdServer::on_connection, this, MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(options.idle_timeout.count()), MHD_OPTION_CONNECTION_LIMIT,
        limit_ + kRoomBeingMade + 1, MHD_OPTION_END);
    if (daemon_ == nullptr) return Error{"the embedded server did not start"};
    return {};
  }

  std::uint16_t port() const override { return port_; }

  Status serve() override {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
    if (info == nullptr || waker_->fd < 0) return Error{"the embedded server has no event source"};
    pollfd fds[3] = {{info->epoll_fd, POLLIN, 0}, {waker_->fd, POLLIN, 0}, {fd_, POLLIN, 0}};
    while (!stopping_.load()) {
      MHD_UNSIGNED_LONG_LONG timeout_ms = 0;
      int wait = -1;
      if (MHD_get_timeout(daemon_, &timeout_ms) == MHD_YES) {
        wait = static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(timeout_ms, 60000));
      }
      // Accept only while there is room, or room is being made, and the system is not short.
      const auto now = std::chrono::steady_clock::now();
      close_late_requests(now);
      if (!reading_.empty()) {
        const auto due = std::chrono::ceil<std::chrono::milliseconds>(reading_.front()->reading_since + request_timeout_ - now);
        const int late = static_cast<int>(std::max<std::chrono::milliseconds::rep>(due.count(), 0));
        wait = wait < 0 ? late : std::min(wait, late);
      }
      const bool resting = now < accept_rest_until_;
      fds[2].fd = (open_ < limit_ + kRoomBeingMade && !resting) ? fd_ : -1;
      if (resting) {
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(accept_rest_until_ - now).count();
        wait = wait < 0 ? static_cast<int>(rest) : std::min(wait, static_cast<int>(rest));
      }
      if (::poll(fds, 3, wait) < 0 && errno != EINTR) return posix::errno_error(errno);
      if (fds[1].revents != 0) waker_->drain();
      if (stopping_.load()) break;
      if (fds[2].fd >= 0 && fds[2].revents != 0) accept_ready();
      if (MHD_run(daemon_) != MHD_YES) return Error{"the embedded server failed"};
    }
    // Let the abandoned requests end before the daemon goes.
    abandon_pending();
    MHD_run(daemon_);
    return {};
  }

  void stop() override {
    stopping_.store(true);
    waker_->wake();
  }

  void forget(const std::shared_ptr<ReplyHandle::State>& state) {
    std::lock_guard lock(pending_mutex_);
    pending_.erase(state);
  }

 private:
  static Connection* tracked(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info == nullptr ? nullptr : static_cast<Connection*>(info->socket_context);
  }

  static void* on_uri(void* cls, const char* uri, MHD_Connection* connection) {
    auto* ctx = new (std::nothrow) RequestContext;
    if (ctx != nullptr && uri != nullptr) ctx->request.target = uri;
    if (Connection* c = tracked(connection)) {
      delete c->request;
      c->request = ctx;
      static_cast<MhdServer*>(cls)->set_stage(*c, Connection::Stage::kReading);
    }
    return ctx;
  }

  static void on_completed(void* cls, MHD_Connection* connection, void** con_cls, MHD_RequestTerminationCode) {
    auto* ctx = static_cast<RequestContext*>(*con_cls);
    if (Connection* c = tracked(connection)) {
      if (c->request == ctx) c->request = nullptr;
      static_cast<MhdServer*>(cls)->set_stage(*c, Connection::Stage::kIdle);
    }
    delete ctx;
    *con_cls = nullptr;
  }

  static void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                            MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<MhdServer*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* c = new (std::nothrow) Connection;
      if (c == nullptr) return;
      const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      c->fd = info == nullptr ? -1 : info->connect_fd;
      self->set_stage(*c, Connection::Stage::kIdle);
      ++self->open_;
      *socket_context = c;
      return;
    }
    auto* c = static_cast<Connection*>(*socket_context);
    if (c == nullptr) return;
    self->unlist(*c);
    if (c->closing) --self->closing_;
    --self->open_;
    delete c->request;
    delete c;
    *socket_context = nullptr;
  }

  // ---- room for connections (all on the serving thread) ----

  void unlist(Connection& c) {
    if (!c.listed) return;
    (c.stage == Connection::Stage::kIdle ? idle_ : reading_).erase(c.place);
    c.listed = false;
  }

  // Moves the connection to the end of its new stage's list: the front of each list is the
  // connection that has been idle, or reading, the longest.
  void set_stage(Connection& c, Connection::Stage stage) {
    unlist(c);
    if (stage == Connection::Stage::kReading && c.stage != stage) c.reading_since = std::chrono::steady_clock::now();
    c.stage = stage;
    if (c.closing || stage == Connection::Stage::kAnswering) return;
    std::list<Connection*>& list = stage == Connection::Stage::kIdle ? idle_ : reading_;
    c.place = list.insert(list.end(), &c);
    c.listed = true;
  }

  // Shuts the connection down; the library closes it on its next turn.
  void shut(Connection& victim) {
    unlist(victim);
    victim.closing = true;
    ++closing_;
    if (victim.fd >= 0) ::shutdown(victim.fd, SHUT_RDWR);
  }

  // Shuts down the connection idle the longest, else the one reading the longest. False when
  // every connection is being answered.
  bool make_room() {
    std::list<Connection*>& from = !idle_.empty() ? idle_ : reading_;
    if (from.empty()) return false;
    shut(*from.front());
    return true;
  }

  // Shuts down the connections whose requests have been arriving for `request_timeout` (the
  // reading list is in the order they began).
  void close_late_requests(std::chrono::steady_clock::time_point now) {
    while (!reading_.empty() && now - reading_.front()->reading_since >= request_timeout_) shut(*reading_.front());
  }

  void accept_ready() {
    while (open_ < limit_ + kRoomBeingMade) {
      sockaddr_in addr{};
      socklen_t len = sizeof addr;
      const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          accept_rest_until_ = std::chrono::steady_clock::now() + kAcceptRest;
        }
        return;
      }
      if (open_ - closing_ >= limit_ && !make_room()) {
        ::close(fd);
        continue;
      }
      // Closes the socket itself when it fails.
      (void)MHD_add_connection(daemon_, fd, reinterpret_cast<sockaddr*>(&addr), len);
    }
  }

  static MHD_Result on_access(void* cls, MHD_Connection* connection, const char*, const char* method,
                              const char*, const char* upload_data, size_t* upload_data_size, void** con_cls) {
    try {
      return static_cast<MhdServer*>(cls)->access(connection, method, upload_data, upload_data_size,
                                                  static_cast<RequestContext*>(*con_cls));
    } catch (...) {
      return MHD_NO;
    }
  }

  MHD_Result access(MHD_Connection* connection, const char* method, const char* upload_data,
                    size_t* upload_data_size, RequestContext* ctx) {
    if (ctx == nullptr) return MHD_NO;
    if (!ctx->head_seen) {
      ctx->head_seen = true;
      ctx->request.method = method ? method : "";
      MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &collect_header, &ctx->request.headers);
      Admission admission = handler_(ctx->request);
      if (admission.reply) {
        // A body is left unread (the library then closes the connection after the reply); a
        // request without one is answered once it is complete, so its connection stays open.
        if (carries_body(ctx->request)) return queue(connection, *admission.reply);
        ctx->early_reply = std::move(admission.reply);
        return MHD_YES;
      }
      ctx->body_limit = admission.body_limit;
      ctx->run = std::move(admission.run);
      return MHD_YES;
    }
    if (*upload_data_size != 0) {
      std::string& body = ctx->request.body;
      if (body.size() < ctx->body_limit) body.append(upload_data, std::min(*upload_data_size, ctx->body_limit - body.size()));
      *upload_data_size = 0;
      return MHD_YES;
    }
    if (ctx->early_reply) return queue(connection, *ctx->early_reply);
    if (!ctx->dispatched) {
      ctx->dispatched = true;
      if (!ctx->run) return MHD_NO;
      auto state = std::make_shared<ReplyHandle::State>();
      state->waker = waker_;
      state->connection = connection;
      {
        std::lock_guard lock(pending_mutex_);
        pending_.insert(state);
      }
      ctx->pending = state;
      if (Connection* c = tracked(connection)) set_stage(*c, Connection::Stage::kAnswering);
      MHD_suspend_connection(connection);
      ctx->run(std::move(ctx->request), ReplyHandle(state));
      return MHD_YES;
    }
    // Resumed: the reply is there, or the request was dropped.
    std::optional<ServerReply> reply;
    {
      std::lock_guard lock(ctx->pending->mutex);
      reply = std::move(ctx->pending->reply);
      ctx->pending->reply.reset();
    }
    forget(ctx->pending);
    if (!reply) return MHD_NO;
    return queue(connection, *reply);
  }

  void abandon_pending() {
    std::set<std::shared_ptr<ReplyHandle::State>> pending;
    {
      std::lock_guard lock(pending_mutex_);
      pending.swap(pending_);
    }
    for (const auto& state : pending) {
      std::lock_guard lock(state->mutex);
      if (state->abandoned) continue;
      state->abandoned = true;
      // A reply already sent has resumed its connection; the others are resumed to be closed.
      if (!state->finished) {
        state->finished = true;
        state->reply.reset();
        MHD_resume_connection(state->connection);
      }
    }
    waker_->wake();
  }

  int fd_;  // the listening socket
  std::uint16_t port_;
  HeadHandler handler_;
  MHD_Daemon* daemon_ = nullptr;
  // The connections, touched only on the serving thread (the library's callbacks run there).
  unsigned limit_ = 0;
  std::chrono::milliseconds request_timeout_{10000};
  unsigned open_ = 0;
  unsigned closing_ = 0;
  std::list<Connection*> idle_;
  std::list<Connection*> reading_;
  std::chrono::steady_clock::time_point accept_rest_until_{};
  std::shared_ptr<const Waker> waker_ = std::make_shared<Waker>();
  std::atomic<bool> stopping_{false};
  std::mutex pending_mutex_;
  std::set<std::shared_ptr<ReplyHandle::State>> pending_;
};

ReplyHandle& ReplyHandle::operator=(ReplyHandle&& other) noexcept {
  if (this != &other) {
    finish(std::nullopt);
    state_ = std::move(other.state_);
  }
  return *this;
}

ReplyHandle::~ReplyHandle() { finish(std::nullopt); }

void ReplyHandle::send(ServerReply reply) { finish(std::move(reply)); }

void ReplyHandle::finish(std::optional<ServerReply> reply) {
  if (!state_) return;
  std::shared_ptr<State> state = std::move(state_);
  std::lock_guard lock(state->mutex);
  if (state->finished || state->abandoned) return;
  state->finished = true;
  state->reply = std::move(reply);
  MHD_resume_connection(state->connection);
  state->waker->wake();
}

Result<std::unique_ptr<LoopbackHttpServer>> LoopbackHttpServer::bind(LoopbackServerOptions options,
                                                                     HeadHandler handler) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return posix::errno_error(errno);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1024) != 0) {
    int err = errno;
    ::close(fd);
    return posix::errno_error(err);
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    ::close(fd);
    return posix::errno_error(err);
  }
  auto server = std::make_unique<MhdServer>(fd, ntohs(addr.sin_port), std::move(handler));
  Status started = server->start(options);
  if (!started) return started.error();
  return std::unique_ptr<LoopbackHttpServer>(std::move(server));
}

}  // namespace kestrum::platform
