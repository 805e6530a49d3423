#include "platform/tcp.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

namespace kestrum::platform {
namespace {

bool winsock_ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    WSADATA data{};
    ok = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ok;
}

}  // namespace

bool tcp_loopback_connects(std::uint16_t port, std::chrono::milliseconds limit) {
  if (!winsock_ready()) return false;
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return false;
  u_long nonblocking = 1;
  bool connected = false;
  if (::ioctlsocket(s, FIONBIO, &nonblocking) == 0) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      connected = true;
    } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
      // Success shows as writable, a refusal as an exception (not as writable).
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      const auto ms = limit.count() < 0 ? 0 : limit.count();
      timeval tv{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
      if (::select(0, nullptr, &writable, &failed, &tv) > 0 && FD_ISSET(s, &writable)) {
        int err = 0;
        int len = sizeof err;
        connected = ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 && err == 0;
      }
    }
  }
  ::closesocket(s);
  return connected;
}

}  // namespace kestrum::platform
