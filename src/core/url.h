// Absolute-URL parsing with the same answers a browser's `new URL(x)` gives (the WHATWG URL
// Standard) for the parts the agent's server-URL rules look at: scheme, credentials, host, port
// and whether the text is a URL at all. Path, query and fragment are read past but not kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrum::core::url {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded as the Standard serializes it
  std::string password;
  // Serialized host: domain in lower-case ASCII (IDNA to ASCII), IPv4 dotted decimal, IPv6 in
  // brackets compressed ("[::1]"), opaque host for non-special schemes; nullopt when the URL has
  // no host; may be "" (empty host, e.g. "file:///x" or "foo://").
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // nullopt when absent or the scheme's default
};

// Parses `input` as an absolute URL (no base URL). nullopt = failure. `input` is taken as UTF-8;
// invalid sequences count as U+FFFD, as they do once text has become a browser string.
std::optional<Url> parse_url(std::string_view input);

}  // namespace kestrum::core::url
