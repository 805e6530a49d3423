// Raw request bytes against the real loopback API: each input is sent over loopback to one
// listener that lives for the whole run. Whatever the bytes, the listener answers or closes, keeps
// serving, lets every handler end, and changes nothing unless the bytes carry the listener key
// (pause, resume, settings) or the one token the control accepts (link).
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "capture/hook_listener.h"
#include "fuzz/fuzz_targets.h"
#include "capture_desktop/fake_control.h"
#include "capture_desktop/raw_http.h"
#include "capture_desktop/test_listener.h"

namespace kestrum::fuzz {

namespace {

constexpr std::string_view kKey = "klk_00112233445566778899aabbccddeeff0011223344556677";

struct FuzzListener {
  FuzzListener() : served({std::string(kKey), control, &platform::system_clock(), std::chrono::seconds(1)}) {}

  std::size_t changes() {
    std::lock_guard lock(control->mutex_);
    return control->pauses.size() + static_cast<std::size_t>(control->resumes) + control->settings.size();
  }
  std::size_t accepted_links() {
    std::lock_guard lock(control->mutex_);
    std::size_t n = 0;
    for (const auto& link : control->links) n += link.first == "kstm_good";
    return n;
  }

  std::shared_ptr<test::FakeControl> control = std::make_shared<test::FakeControl>();
  // A stalled input is closed after 1 s without bytes, so it ends within the wait below.
  test::TestListener served;
};

// Lives for the whole process, as the agent's listener does.
FuzzListener& fuzz_listener() {
  static auto* l = new FuzzListener;
  return *l;
}

}  // namespace

int hook_request(const std::uint8_t* data, std::size_t size) {
  FuzzListener& l = fuzz_listener();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t changes = l.changes();
  const std::size_t links = l.accepted_links();
  {
    test::RawConnection c(l.served.listener->port());
    if (!c.connected()) std::abort();
    (void)c.send(bytes);
    c.shutdown_write();
    // Every reply the server writes for the input, until it closes the connection.
    for (int replies = 0; replies < 64; ++replies) {
      test::RawReply r = c.read_reply(std::chrono::seconds(5));
      if (r.status == 0) break;
      if (r.status < 100 || r.status > 599) std::abort();
    }
  }
  // Every handler ends.
  for (int i = 0; l.served.listener->registry()->size() != 0; ++i) {
    if (i == 2500) std::abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (l.changes() != changes && bytes.find(kKey) == std::string_view::npos) std::abort();
  if (l.accepted_links() != links && bytes.find("kstm_good") == std::string_view::npos) std::abort();
  while (l.served.tabs.try_recv()) {
  }
  while (l.served.observations.try_recv()) {
  }
  // Still serving.
  const auto asked = std::chrono::steady_clock::now();
  const test::RawReply ping =
      test::raw_exchange(l.served.listener->port(), "GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  if (ping.body != "kestrum-agent") {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    std::fprintf(stderr, "ping after the input: status %d, body \"%s\" after %lld ms\n", ping.status, ping.body.c_str(),
                 static_cast<long long>(waited.count()));
    std::abort();
  }
  return 0;
}

}  // namespace kestrum::fuzz

#ifdef KESTRUM_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kestrum::fuzz::hook_request(data, size);
}
#endif
