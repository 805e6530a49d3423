// An embedded HTTP/1.1 server on the IPv4 loopback address, for the browser extension's API.
//
// The server runs on the thread that calls `serve`: it accepts connections, reads requests and
// writes replies there. It holds a bounded number of connections (see `connection_limit`), so no
// other process can use up the program's descriptors through the port. For each request it hands the head (method, the target exactly as
// received, the headers in order) to the head handler, which either answers at once, without the
// body being read, or admits the request with a body limit. The server then reads the body, keeps
// at most that many bytes (the rest is read and dropped, so a body cut at the limit arrives in its
// cut form), and calls the admission's `run` with the whole request and a `ReplyHandle`. `run`
// may hand the work to another thread; the reply is written once that thread sends it, while the
// server goes on serving other connections.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kestrum::platform {

struct ServerRequest {
  std::string method;
  // The request target as the client sent it: no query split off, no escape decoded, no slash
  // merged.
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;  // at most the admitted limit

  // The value of the first header of this name (ASCII case-insensitive), or nullptr.
  const std::string* header(std::string_view name) const;
};

struct ServerReply {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // besides those the server adds
  std::string body;
};

// The one answer of one admitted request. Usable from any thread; `send` takes effect once.
// Dropping the handle without sending closes the connection without a reply.
class ReplyHandle {
 public:
  struct State;
  ReplyHandle() = default;
  explicit ReplyHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ReplyHandle(ReplyHandle&&) noexcept = default;
  ReplyHandle& operator=(ReplyHandle&& other) noexcept;
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;
  ~ReplyHandle();

  void send(ServerReply reply);

 private:
  void finish(std::optional<ServerReply> reply);
  std::shared_ptr<State> state_;
};

// What the head handler decides for one request.
struct Admission {
  // Set: answered at once; the body is not read.
  std::optional<ServerReply> reply;
  // Otherwise: the bytes of the body kept for `run`.
  std::size_t body_limit = 0;
  // Called on the server's thread once the body has been read. Destroyed when the request ends
  // (answered, dropped or the connection lost), so whatever it captures lives exactly as long as
  // the request unless `run` hands a copy elsewhere.
  std::function<void(ServerRequest request, ReplyHandle reply)> run;
};

// Called on the server's thread with the request's head (its body still empty).
using HeadHandler = std::function<Admission(const ServerRequest& head)>;

struct LoopbackServerOptions {
  std::uint16_t port = 0;  // 0: the system chooses
  // A connection with nothing to read or write for this long is closed.
  std::chrono::seconds idle_timeout{15};
  // A request whose head and body have not arrived whole this long after its first line is
  // closed with its connection, however steadily its bytes trickle in (a request being answered
  // is not).
  std::chrono::milliseconds request_timeout{10000};
  // The most connections open at once. Fewer when the process's descriptor limit is low: at most a
  // quarter of it, the rest kept for the program's own files. A connection that arrives at the
  // limit makes room: the connection idle the longest (no request begun since its last reply or
  // since it opened) is closed, else the one whose request has been arriving the longest. A
  // connection whose request is being answered is never closed; when all are such, the newcomer
  // is closed at once.
  unsigned connection_limit = 1024;
};

class LoopbackHttpServer {
 public:
  // Binds 127.0.0.1:`options.port` and listens. The error is the system's text ("Address already
  // in use").
  static Result<std::unique_ptr<LoopbackHttpServer>> bind(LoopbackServerOptions options, HeadHandler handler);

  virtual ~LoopbackHttpServer() = default;
  virtual std::uint16_t port() const = 0;
  // Serves on the calling thread until `stop` is called (answers nothing) or the server fails
  // (answers why).
  virtual Status serve() = 0;
  // From any thread: makes `serve` return soon. Requests whose replies are still pending are
  // closed without a reply; their handles' later sends do nothing.
  virtual void stop() = 0;
};

}  // namespace kestrum::platform
