// A raw HTTP/1.1 client for the listener tests: sends bytes exactly as given over loopback and
// reads the reply the server writes, so requests no ordinary client would send can be tried.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrum::test {

struct RawReply {
  int status = 0;  // 0: no reply (the connection closed or the time ran out first)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  const std::string* header(std::string_view name) const;  // ASCII case-insensitive, first one
};

// An open connection to 127.0.0.1:port.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();
  RawConnection(RawConnection&& other) noexcept;
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes);
  // Ends the sending side (the server sees the end of the request stream).
  void shutdown_write();
  // Reads one reply: the head, then Content-Length bytes of body (none for a reply to HEAD).
  RawReply read_reply(std::chrono::milliseconds limit = std::chrono::seconds(5), bool head_request = false);
  // Waits until the server closes the connection (true) or sends something or the time runs out
  // (false).
  bool closed_by_server(std::chrono::milliseconds limit = std::chrono::seconds(5));
  void close();

 private:
  int fd_ = -1;
  std::string pending_;
};

// Requests whose bodies trickle in: `count` connections that each send `head` at once and then,
// at every `step`, one byte more, until the server closes them.
class TricklingRequests {
 public:
  TricklingRequests(std::uint16_t port, std::size_t count, std::string_view head);
  // Whether every connection was made and sent its head.
  bool started() const { return started_; }
  // One byte more on each connection still open; notes the ones the server has closed.
  void step();
  bool all_closed() const;
  // When each connection was found closed, counted from the heads' sending; none while open.
  const std::vector<std::optional<std::chrono::steady_clock::duration>>& closed_after() const { return closed_; }

 private:
  std::vector<RawConnection> connections_;
  std::vector<std::optional<std::chrono::steady_clock::duration>> closed_;
  std::chrono::steady_clock::time_point start_;
  bool started_ = true;
};

// Sends the bytes on a new connection and reads one reply.
RawReply raw_exchange(std::uint16_t port, std::string_view bytes, std::chrono::milliseconds limit = std::chrono::seconds(5));

// A request with the given method, target, extra header lines (each "Name: value") and body; it
// carries Host, Content-Length when there is a body, and Connection: close.
std::string raw_request(std::string_view method, std::string_view target, const std::vector<std::string>& headers = {},
                        std::string_view body = {});

}  // namespace kestrum::test
