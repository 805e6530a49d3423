// A fake device-API server for tests: real HTTP/1.1 on 127.0.0.1 at a port the OS chooses,
// answering from a plan the test sets up and recording every request it reads.
//
//   test::FakeServer server;                                   // listening and serving
//   server.route("POST", "/api/desktop/heartbeat", test::Reply::json(200, R"({"commands":[]})"));
//   server.enqueue(test::Reply::with_status(503));             // the next request, whatever it is
//   ... send to server.url() + "/api/desktop/heartbeat" ...
//   EXPECT_EQ(server.requests().at(0).body, "...");
//
// A request is answered by the responder when one is set and it answers, else by the first queued reply (queued replies are used once, in order), else
// by the route for its method and path (the path without the query; routes answer every time),
// else by the fallback (404 with an empty body unless set). Request bodies may come with a
// Content-Length or chunked; "Expect: 100-continue" is answered; connections are kept alive unless
// the client or the reply says close. Everything is thread-safe; stop() (or the destructor) ends
// every connection, hung ones included, and joins the server's threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kestrum::test {

struct RecordedRequest {
  std::string method;
  std::string target;   // path with query, as sent
  std::string version;  // "HTTP/1.1"
  // In the order sent; names in lower case, values as sent without surrounding blanks.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;      // with any chunked framing removed
  bool chunked = false;  // the body came with Transfer-Encoding: chunked
  std::string head;      // the raw request line and header lines, up to and including the blank line

  std::string path() const;  // the target without its query
  const std::string* header(std::string_view lower_name) const;  // first value, or nullptr
  std::size_t header_count(std::string_view lower_name) const;
  std::vector<std::string> header_names() const;  // in order, lower case
};

struct Reply {
  enum class Fault : std::uint8_t {
    kNone,
    // Close the connection without answering. A client that had reused a kept-alive connection
    // takes this for a stale connection and sends the request once more on a new one (libcurl
    // does): put `close` on the reply before it when a test needs exactly one attempt.
    kDrop,
    kHang,       // keep the connection open and never answer
    kCutBody,    // announce the whole body, send `cut_at` bytes of it, then close
    kStallBody,  // announce the whole body, send `cut_at` bytes of it, then never send more
    kRaw,        // send `body` verbatim (no status line or headers of ours), then close
  };

  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // written as given, in order
  std::string body;
  std::chrono::milliseconds delay{0};   // wait before answering (cut short by stop())
  std::vector<std::uint16_t> interim;   // 1xx replies sent before this one, e.g. {100, 103}
  Fault fault = Fault::kNone;
  std::size_t cut_at = 0;
  bool chunked = false;  // body in chunked encoding instead of with a Content-Length
  bool close = false;    // close the connection after answering

  static Reply with_status(std::uint16_t status, std::string body = {});
  static Reply json(std::uint16_t status, std::string body);  // content-type application/json
  static Reply drop();
  static Reply hang();
  static Reply raw(std::string bytes);

  Reply& header(std::string name, std::string value);
  Reply& after(std::chrono::milliseconds wait);
  Reply& cut_body_at(std::size_t bytes);    // kCutBody
  Reply& stall_body_at(std::size_t bytes);  // kStallBody
};

class FakeServer {
 public:
  FakeServer();  // listens on 127.0.0.1:<port chosen by the OS> and serves at once
  // Listens on 127.0.0.1:`port` (0: the OS chooses), for a program built to talk to a fixed port.
  // Throws when the port cannot be had.
  explicit FakeServer(std::uint16_t port);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Stops listening, ends every connection and joins the threads. Idempotent. Afterwards the
  // port refuses connections and the records stay readable.
  void stop();

  std::uint16_t port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>"

  // Decides a reply per request (nullopt: the plan below answers). Runs on the connection's thread,
  // without the server's lock; it may not call back into the server.
  using Responder = std::function<std::optional<Reply>(const RecordedRequest&)>;
  void respond_with(Responder responder);
  void route(std::string method, std::string path, Reply reply);
  void enqueue(Reply reply);
  void set_fallback(Reply reply);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Waits until at least `n` requests have been read; false when the time ran out.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
  std::size_t connection_count() const;  // connections accepted so far

 private:
  struct Connection;
  void accept_loop();
  void serve(int fd);
  bool answer(Connection& c, const RecordedRequest& request);
  Reply choose(const RecordedRequest& request);
  bool wait_stopped(std::chrono::milliseconds wait);  // true when stop() came first

  int listen_fd_ = -1;
  int wake_read_ = -1, wake_write_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  bool stopped_ = false;
  Responder responder_;
  std::deque<Reply> queue_;
  std::map<std::pair<std::string, std::string>, Reply> routes_;
  Reply fallback_;
  std::vector<RecordedRequest> requests_;
  std::size_t connections_ = 0;
  std::set<int> open_fds_;
  std::vector<std::thread> workers_;
};

// Sends `bytes` on a new connection to 127.0.0.1:`port`, closes the sending side and returns
// everything received until the server closes (or `timeout` passes). For requests a real client
// would not send: chunked bodies, pipelined requests, malformed heads.
std::string raw_exchange(std::uint16_t port, std::string_view bytes,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace kestrum::test
