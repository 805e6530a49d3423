// A quick reachability test of a local TCP port: connect, and close at once without sending.
#pragma once

#include <chrono>
#include <cstdint>

namespace kestrum::platform {

// True when a TCP connection to 127.0.0.1:`port` is established within `limit`. False on any
// failure: the socket cannot be made, the port refuses, the limit passes, the connection reports an
// error. The socket is closed in every case; nothing is sent.
bool tcp_loopback_connects(std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace kestrum::platform
