#include "support/fake_server.h"

#include "core/http_status.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace kestrum::test {
namespace {

// The few socket calls that differ between the builds. Sockets are kept as int: Windows socket
// handles fit in 32 bits.
#ifdef _WIN32
constexpr int kShutBoth = SD_BOTH;
constexpr int kShutWrite = SD_SEND;
constexpr int kSendFlags = 0;
bool interrupted() { return false; }
int open_socket(int type = SOCK_STREAM) {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return -1;
  const SOCKET s = ::socket(AF_INET, type, 0);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}
void close_socket(int fd) { ::closesocket(static_cast<SOCKET>(fd)); }
SOCKET as_socket(int fd) { return static_cast<SOCKET>(fd); }
int poll_sockets(pollfd* fds, unsigned n, int timeout_ms) { return ::WSAPoll(fds, n, timeout_ms); }
int accept_socket(int fd) {
  const SOCKET s = ::accept(static_cast<SOCKET>(fd), nullptr, nullptr);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}
// The accept loop's wake-up: a datagram to a loopback socket of its own.
bool wake_pair(int fds[2]) {
  const int reader = open_socket(SOCK_DGRAM);
  const int writer = open_socket(SOCK_DGRAM);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (reader < 0 || writer < 0 || ::bind(reader, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(reader, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::connect(writer, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (reader >= 0) close_socket(reader);
    if (writer >= 0) close_socket(writer);
    return false;
  }
  fds[0] = reader;
  fds[1] = writer;
  return true;
}
void wake(int fd) { (void)::send(fd, "w", 1, 0); }
#else
constexpr int kShutBoth = SHUT_RDWR;
constexpr int kShutWrite = SHUT_WR;
constexpr int kSendFlags = MSG_NOSIGNAL;
bool interrupted() { return errno == EINTR; }
int open_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
void close_socket(int fd) { ::close(fd); }
int as_socket(int fd) { return fd; }
int poll_sockets(pollfd* fds, unsigned n, int timeout_ms) { return ::poll(fds, n, timeout_ms); }
int accept_socket(int fd) { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
bool wake_pair(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }
void wake(int fd) {
  char b = 1;
  (void)!::write(fd, &b, 1);
}
#endif

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 256u << 20;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The reply line's phrase; the server answers every code, also one without a standard phrase.
std::string_view reason(std::uint16_t status) {
  std::string_view phrase = core::reason_phrase(status);
  return phrase.empty() ? std::string_view("Status") : phrase;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = ::send(fd, bytes.data(), static_cast<int>(bytes.size()), kSendFlags);
    if (n < 0 && interrupted()) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool has_token(std::string_view list, std::string_view token) {
  std::string l = lower(list);
  std::size_t pos = 0;
  while (pos <= l.size()) {
    std::size_t comma = l.find(',', pos);
    if (comma == std::string::npos) comma = l.size();
    if (trim(std::string_view(l).substr(pos, comma - pos)) == token) return true;
    pos = comma + 1;
  }
  return false;
}

}  // namespace

// ---- records and replies ----------------------------------------------------------------------

std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

const std::string* RecordedRequest::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return &value;
  }
  return nullptr;
}

std::size_t RecordedRequest::header_count(std::string_view lower_name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == lower_name; }));
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

Reply Reply::with_status(std::uint16_t status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::json(std::uint16_t status, std::string body) {
  Reply r = with_status(status, std::move(body));
  r.header("content-type", "application/json");
  return r;
}

Reply Reply::drop() {
  Reply r;
  r.fault = Fault::kDrop;
  return r;
}

Reply Reply::hang() {
  Reply r;
  r.fault = Fault::kHang;
  return r;
}

Reply Reply::raw(std::string bytes) {
  Reply r;
  r.fault = Fault::kRaw;
  r.body = std::move(bytes);
  return r;
}

Reply& Reply::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Reply& Reply::after(std::chrono::milliseconds wait) {
  delay = wait;
  return *this;
}

Reply& Reply::cut_body_at(std::size_t bytes) {
  fault = Fault::kCutBody;
  cut_at = bytes;
  return *this;
}

Reply& Reply::stall_body_at(std::size_t bytes) {
  fault = Fault::kStallBody;
  cut_at = bytes;
  return *this;
}

// ---- one connection ---------------------------------------------------------------------------

struct FakeServer::Connection {
  int fd;
  int wake_fd;  // readable once the server stops
  std::string buf;

  // Reads more bytes into buf; false on end of stream, error or the server's stop. A read waits
  // for the stop as well: shutting the socket down does not end a waiting read everywhere (not
  // under wine), and a client that keeps an idle connection open would hold the server's stop.
  bool fill() {
    char chunk[16384];
    for (;;) {
      pollfd fds[2] = {{as_socket(fd), POLLIN, 0}, {as_socket(wake_fd), POLLIN, 0}};
      if (poll_sockets(fds, 2, -1) < 0) {
        if (interrupted()) continue;
        return false;
      }
      if (fds[1].revents != 0) return false;
      const auto n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && interrupted()) continue;
      if (n <= 0) return false;
      buf.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  }

  bool read_line(std::string& line) {
    std::size_t eol;
    while ((eol = buf.find("\r\n")) == std::string::npos) {
      if (buf.size() > kMaxHead || !fill()) return false;
    }
    line = buf.substr(0, eol);
    buf.erase(0, eol + 2);
    return true;
  }

  bool read_exact(std::size_t n, std::string& out) {
    while (buf.size() < n) {
      if (!fill()) return false;
    }
    out.append(buf, 0, n);
    buf.erase(0, n);
    return true;
  }

  // Reads one request; false when the connection ended or the request was malformed.
  bool read_request(RecordedRequest& r, bool& expect_continue) {
    std::size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (buf.size() > kMaxHead || !fill()) return false;
    }
    r.head = buf.substr(0, end + 4);
    buf.erase(0, end + 4);
    std::string_view head(r.head);
    std::size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    std::size_t sp1 = line.find(' ');
    std::size_t sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return false;
    r.method = std::string(line.substr(0, sp1));
    r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    r.version = std::string(line.substr(sp2 + 1));
    head.remove_prefix(eol + 2);
    while (!head.empty()) {
      eol = head.find("\r\n");
      line = head.substr(0, eol);
      head.remove_prefix(eol + 2);
      if (line.empty()) break;
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) return false;
      r.headers.emplace_back(lower(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    }
    const std::string* expect = r.header("expect");
    expect_continue = expect != nullptr && lower(*expect) == "100-continue";
    return true;
  }

  bool read_body(RecordedRequest& r) {
    const std::string* te = r.header("transfer-encoding");
    if (te != nullptr && has_token(*te, "chunked")) {
      r.chunked = true;
      for (;;) {
        std::string size_line;
        if (!read_line(size_line)) return false;
        std::size_t size = 0;
        std::size_t digits = 0;
        for (char c : size_line) {
          int v = (c >= '0' && c <= '9') ? c - '0'
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                           : -1;
          if (v < 0) break;
          size = size * 16 + static_cast<std::size_t>(v);
          if (++digits > 8) return false;
        }
        if (digits == 0) return false;
        if (size == 0) break;
        if (r.body.size() + size > kMaxBody || !read_exact(size, r.body)) return false;
        std::string crlf;
        if (!read_exact(2, crlf) || crlf != "\r\n") return false;
      }
      std::string trailer;
      do {
        if (!read_line(trailer)) return false;
      } while (!trailer.empty());
      return true;
    }
    const std::string* cl = r.header("content-length");
    if (cl == nullptr) return true;
    std::size_t n = 0;
    if (cl->empty() || cl->size() > 12 || cl->find_first_not_of("0123456789") != std::string::npos) return false;
    n = std::stoull(*cl);
    return n <= kMaxBody && read_exact(n, r.body);
  }
};

// ---- the server -------------------------------------------------------------------------------

FakeServer::FakeServer() : FakeServer(0) {}

FakeServer::FakeServer(std::uint16_t port) {
  fallback_ = Reply::with_status(404);
  listen_fd_ = open_socket();
  if (listen_fd_ < 0) throw std::runtime_error("fake server: socket failed");
  if (port != 0) {
    // A fixed port is taken again by the next test at once, despite connections in TIME_WAIT.
    const int on = 1;
    (void)::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close_socket(listen_fd_);
    throw std::runtime_error("fake server: cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  port_ = ntohs(addr.sin_port);
  int pipe_fds[2];
  if (!wake_pair(pipe_fds)) {
    close_socket(listen_fd_);
    throw std::runtime_error("fake server: pipe failed");
  }
  wake_read_ = pipe_fds[0];
  wake_write_ = pipe_fds[1];
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeServer::~FakeServer() { stop(); }

std::string FakeServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    stopping_ = true;
  }
  changed_.notify_all();
  wake(wake_write_);
  if (acceptor_.joinable()) acceptor_.join();
  close_socket(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, kShutBoth);
    workers.swap(workers_);
  }
  changed_.notify_all();
  for (std::thread& t : workers) t.join();
  close_socket(wake_read_);
  close_socket(wake_write_);
}

void FakeServer::route(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(mutex_);
  routes_.insert_or_assign({std::move(method), std::move(path)}, std::move(reply));
}

void FakeServer::enqueue(Reply reply) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(reply));
}

void FakeServer::set_fallback(Reply reply) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(reply);
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool FakeServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

std::size_t FakeServer::connection_count() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void FakeServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{as_socket(listen_fd_), POLLIN, 0}, {as_socket(wake_read_), POLLIN, 0}};
    if (poll_sockets(fds, 2, -1) < 0) {
      if (interrupted()) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = accept_socket(listen_fd_);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      close_socket(fd);
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);  // no 40 ms stalls on small writes
    ++connections_;
    open_fds_.insert(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

bool FakeServer::wait_stopped(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (wait.count() <= 0) return stopping_;
  return changed_.wait_for(lock, wait, [&] { return stopping_; });
}

void FakeServer::respond_with(Responder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

Reply FakeServer::choose(const RecordedRequest& request) {
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    responder = responder_;
  }
  if (responder) {
    if (std::optional<Reply> r = responder(request)) return std::move(*r);
  }
  std::lock_guard lock(mutex_);
  if (!queue_.empty()) {
    Reply r = std::move(queue_.front());
    queue_.pop_front();
    return r;
  }
  auto it = routes_.find({request.method, request.path()});
  return it != routes_.end() ? it->second : fallback_;
}

void FakeServer::serve(int fd) {
  Connection c{fd, wake_read_, {}};
  for (;;) {
    RecordedRequest request;
    bool expect_continue = false;
    if (!c.read_request(request, expect_continue)) break;
    if (expect_continue && !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) break;
    if (!c.read_body(request)) break;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    changed_.notify_all();
    if (!answer(c, request)) break;
  }
  {
    std::lock_guard lock(mutex_);
    open_fds_.erase(fd);
  }
  close_socket(fd);
}

// Writes the reply; false when the connection is to be closed.
bool FakeServer::answer(Connection& c, const RecordedRequest& request) {
  Reply reply = choose(request);
  if (wait_stopped(reply.delay)) return false;
  using Fault = Reply::Fault;
  switch (reply.fault) {
    case Fault::kDrop:
      return false;
    case Fault::kHang:
      wait_stopped(std::chrono::hours(24));
      return false;
    case Fault::kRaw:
      send_all(c.fd, reply.body);
      return false;
    default:
      break;
  }
  for (std::uint16_t code : reply.interim) {
    std::string line = "HTTP/1.1 " + std::to_string(code) + " " + std::string(reason(code)) + "\r\n\r\n";
    if (!send_all(c.fd, line)) return false;
  }
  const bool no_body = (reply.status >= 100 && reply.status < 200) || reply.status == 204 || reply.status == 304 ||
                       request.method == "HEAD";
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + std::string(reason(reply.status)) + "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : reply.headers) {
    head += name + ": " + value + "\r\n";
    if (lower(name) == "content-length" || lower(name) == "transfer-encoding") has_length = true;
  }
  const bool chunked = reply.chunked && !no_body && !has_length;
  if (!no_body && !has_length) {
    head += chunked ? "transfer-encoding: chunked\r\n" : "content-length: " + std::to_string(reply.body.size()) + "\r\n";
  }
  const std::string* conn = request.header("connection");
  const bool client_close = (conn != nullptr && has_token(*conn, "close")) ||
                            (request.version == "HTTP/1.0" && (conn == nullptr || !has_token(*conn, "keep-alive")));
  const bool close = reply.close || client_close;
  if (reply.close) head += "connection: close\r\n";
  head += "\r\n";

  std::string body = no_body ? std::string() : reply.body;
  if (reply.fault == Fault::kCutBody || reply.fault == Fault::kStallBody) {
    std::size_t n = std::min(reply.cut_at, body.size());
    if (chunked) {
      // The announced chunk is the whole body; only part of it follows.
      std::string framed = [&] {
        char size[20];
        std::snprintf(size, sizeof size, "%zx\r\n", body.size());
        return std::string(size);
      }();
      send_all(c.fd, head + framed + body.substr(0, n));
    } else {
      send_all(c.fd, head + body.substr(0, n));
    }
    if (reply.fault == Fault::kStallBody) wait_stopped(std::chrono::hours(24));
    return false;
  }
  if (chunked) {
    std::string framed;
    for (std::size_t pos = 0; pos < body.size(); pos += 65536) {
      std::size_t n = std::min<std::size_t>(65536, body.size() - pos);
      char size[20];
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      framed += size;
      framed.append(body, pos, n);
      framed += "\r\n";
    }
    framed += "0\r\n\r\n";
    body = std::move(framed);
  }
  if (!send_all(c.fd, head + body)) return false;
  return !close;
}

std::string raw_exchange(std::uint16_t port, std::string_view bytes, std::chrono::milliseconds timeout) {
  int fd = open_socket();
  if (fd < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && send_all(fd, bytes)) {
    ::shutdown(fd, kShutWrite);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{as_socket(fd), POLLIN, 0};
      if (poll_sockets(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[16384];
      const auto n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      out.append(chunk, static_cast<std::size_t>(n));
    }
  }
  close_socket(fd);
  return out;
}

}  // namespace kestrum::test
