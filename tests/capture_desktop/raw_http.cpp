#include "capture_desktop/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrum::test {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

const std::string* RawReply::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (same_name(k, name)) return &v;
  }
  return nullptr;
}

RawConnection::RawConnection(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
}

RawConnection::~RawConnection() { close(); }

RawConnection::RawConnection(RawConnection&& other) noexcept : fd_(other.fd_), pending_(std::move(other.pending_)) {
  other.fd_ = -1;
}

void RawConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawConnection::shutdown_write() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

RawReply RawConnection::read_reply(std::chrono::milliseconds limit, bool head_request) {
  RawReply reply;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string& buf = pending_;
  auto fill = [&]() -> bool {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  std::size_t head_end;
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return reply;
  }
  std::string head = buf.substr(0, head_end);
  buf.erase(0, head_end + 4);
  std::size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  if (status_line.size() < 12) return reply;
  reply.status = std::atoi(status_line.c_str() + 9);
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      reply.headers.emplace_back(line.substr(0, colon), value);
    }
    pos = end + 2;
  }
  std::size_t length = 0;
  if (const std::string* cl = reply.header("Content-Length"); cl != nullptr && !head_request) {
    length = std::stoul(*cl);
  }
  while (buf.size() < length) {
    if (!fill()) break;
  }
  reply.body = buf.substr(0, std::min(length, buf.size()));
  buf.erase(0, std::min(length, buf.size()));
  return reply;
}

bool RawConnection::closed_by_server(std::chrono::milliseconds limit) {
  if (fd_ < 0 || !pending_.empty()) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char byte;
  const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

TricklingRequests::TricklingRequests(std::uint16_t port, std::size_t count, std::string_view head)
    : closed_(count), start_(std::chrono::steady_clock::now()) {
  for (std::size_t i = 0; i < count; ++i) {
    connections_.emplace_back(port);
    started_ = connections_.back().send(head) && started_;
  }
}

void TricklingRequests::step() {
  for (std::size_t i = 0; i < connections_.size(); ++i) {
    if (closed_[i]) continue;
    if (connections_[i].closed_by_server(std::chrono::milliseconds(1))) {
      closed_[i] = std::chrono::steady_clock::now() - start_;
    } else {
      (void)connections_[i].send(" ");
    }
  }
}

bool TricklingRequests::all_closed() const {
  for (const auto& c : closed_) {
    if (!c) return false;
  }
  return true;
}

RawReply raw_exchange(std::uint16_t port, std::string_view bytes, std::chrono::milliseconds limit) {
  RawConnection c(port);
  if (!c.connected() || !c.send(bytes)) return {};
  return c.read_reply(limit, bytes.starts_with("HEAD "));
}

std::string raw_request(std::string_view method, std::string_view target, const std::vector<std::string>& headers,
                        std::string_view body) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  for (const std::string& h : headers) out.append(h).append("\r\n");
  if (!body.empty() || method == "POST") out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  out.append("Connection: close\r\n\r\n");
  out.append(body);
  return out;
}

}  // namespace kestrum::test
