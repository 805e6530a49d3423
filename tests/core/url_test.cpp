#include "core/url.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum::core::url {
namespace {

// What a browser's `new URL(input)` reports for the fields we keep.
struct Fields {
  std::string scheme;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port = std::nullopt;
  std::string username = "";
  std::string password = "";
};

struct Case {
  std::string_view input;
  std::optional<Fields> expected;  // nullopt: the input is not a URL
};

constexpr std::nullopt_t kFails = std::nullopt;
constexpr std::nullopt_t kNoHost = std::nullopt;
constexpr std::nullopt_t kNoPort = std::nullopt;

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "input: \"" << c.input << "\"");
    const std::optional<Url> url = parse_url(c.input);
    if (!c.expected) {
      EXPECT_FALSE(url.has_value()) << "parsed with host " << url->host.value_or("(none)");
      continue;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, c.expected->scheme);
    EXPECT_EQ(url->host, c.expected->host);
    EXPECT_EQ(url->port, c.expected->port);
    EXPECT_EQ(url->username, c.expected->username);
    EXPECT_EQ(url->password, c.expected->password);
  }
}

TEST(ParseUrl, SchemesAndTheShapeAroundTheHost) {
  expect_cases({
      {"https://example.org", Fields{"https", "example.org"}},
      {"HTTPS://EXAMPLE.org:443/", Fields{"https", "example.org"}},
      {"ftp://example.org", Fields{"ftp", "example.org"}},
      {"https://example.org///", Fields{"https", "example.org"}},
      // Without a scheme there is nothing to resolve the text against.
      {"example.org", kFails},
      {"", kFails},
      {"1http://example.org", kFails},
      {"/example.org", kFails},
      // A non-special scheme with an opaque path has no host at all.
      {"localhost:3000", Fields{"localhost", kNoHost}},
      {"mailto:a@b", Fields{"mailto", kNoHost}},
      {"foo:/x", Fields{"foo", kNoHost}},
      {"FoO+bar.baz-1://X", Fields{"foo+bar.baz-1", "X"}},
      {"foo://", Fields{"foo", ""}},
      // Special schemes always have an authority, whatever slashes are (or are not) written.
      {"https:///x", Fields{"https", "x"}},
      {R"(https:\\example.org\x)", Fields{"https", "example.org"}},
      {"https:example.org", Fields{"https", "example.org"}},
      {"http:/example.org", Fields{"http", "example.org"}},
      {"https://", kFails},
      {"http:", kFails},
      {"https://?x", kFails},
      // Surrounding controls and spaces go, and so do tabs and newlines anywhere.
      {"  https://example.org/  ", Fields{"https", "example.org"}},
      {"\t h\nttps://exa\rmple.org\x01", Fields{"https", "example.org"}},
      {std::string_view("\0https://example.org\0", 21), Fields{"https", "example.org"}},
  });
}

TEST(ParseUrl, CredentialsAreSplitAtTheLastAtSignAndPercentEncoded) {
  expect_cases({
      {"http://user@example.org", Fields{"http", "example.org", kNoPort, "user"}},
      {"http://:pw@example.org", Fields{"http", "example.org", kNoPort, "", "pw"}},
      {"http://user:@example.org", Fields{"http", "example.org", kNoPort, "user", ""}},
      {"http://a:b@c@example.org", Fields{"http", "example.org", kNoPort, "a", "b%40c"}},
      {"http://a@b@example.org", Fields{"http", "example.org", kNoPort, "a%40b"}},
      {"http://user:pass@example.org:8080",
       Fields{"http", "example.org", 8080, "user", "pass"}},
      // Only the first ":" separates; everything that could read as a delimiter is escaped,
      // existing escapes are kept as written.
      {"http://a b:c:d@h", Fields{"http", "h", kNoPort, "a%20b", "c%3Ad"}},
      {"http://\xC3\xBC@h", Fields{"http", "h", kNoPort, "%C3%BC"}},
      {"http://user%41@h", Fields{"http", "h", kNoPort, "user%41"}},
      // An empty "@" is no credential and not an error; credentials without a host are.
      {"http://@example.org", Fields{"http", "example.org"}},
      {"http://user@", kFails},
      {"http://user:pass@/x", kFails},
      {"http://user@:80", kFails},
      {"foo://user@", kFails},
      // An "@" after the authority ended is path, not credentials. For special schemes "\" ends
      // the authority too, so the host here is "u", not "h".
      {"http://h/x@y", Fields{"http", "h"}},
      {R"(http://u\x@h)", Fields{"http", "u"}},
      {R"(foo://u\x@h)", Fields{"foo", "h", kNoPort, "u%5Cx"}},
  });
}

TEST(ParseUrl, DomainHostsAreDecodedMappedToAsciiAndChecked) {
  expect_cases({
      {"http://localhost:3000/", Fields{"http", "localhost", 3000}},
      {"http://LocalHost", Fields{"http", "localhost"}},
      {"https://example.org.", Fields{"https", "example.org."}},
      {"https://a_b.example", Fields{"https", "a_b.example"}},
      {"https://ex%41mple.org", Fields{"https", "example.org"}},
      {"https://b\xC3\xBC" "cher.example", Fields{"https", "xn--bcher-kva.example"}},
      {"https://B\xC3\x9C" "CHER.example", Fields{"https", "xn--bcher-kva.example"}},
      {"https://b%C3%BC" "cher.example", Fields{"https", "xn--bcher-kva.example"}},
      {"https://XN--BCHER-KVA.example", Fields{"https", "xn--bcher-kva.example"}},
      // A soft hyphen is dropped by IDNA: what is displayed differently is the same host.
      {"https://ex\xC2\xAD" "ample.org", Fields{"https", "example.org"}},
      {"https://\xC2\xAD", kFails},
      // Characters that would change how the URL reads, whether raw, escaped or produced by
      // IDNA mapping (full-width "/").
      {"https://exa mple.org", kFails},
      {"https://ex%20ample.org", kFails},
      {"https://exa%2Fmple.org", kFails},
      {"https://ex%25ample.org", kFails},
      {"https://a<b.org", kFails},
      {"https://a^b.org", kFails},
      {"https://a%00b.org", kFails},
      {"https://b\xC3\xBC" "cher%00.example", kFails},
      {"https://\xEF\xBC\x8F" "example.org", kFails},
      {"https://%FF.example", kFails},
      // An over-long UTF-8 form of "/" is not a "/" that ends the host: it is invalid text.
      {"https://evil.example\xE0\x80\xAF.example.org", kFails},
      {"https://%5B::1%5D", kFails},
      // "xn--" labels must be real Punycode for non-ASCII text.
      {"https://xn--.example", kFails},
      {"https://xn--zz.example", kFails},
      {"https://xn--abc-.example", kFails},
      {"https://xn--ib9b.example", kFails},  // would decode to a lone surrogate
      {"https://xn--ls8h.example", Fields{"https", "xn--ls8h.example"}},
      // "file:" hosts are domains too; "localhost" means the empty host there.
      {"file:///C:/x", Fields{"file", ""}},
      {"file://C:/x", Fields{"file", ""}},
      {"file:x", Fields{"file", ""}},
      {"file://LOCALHOST/x", Fields{"file", ""}},
      {"file://host.example/x", Fields{"file", "host.example"}},
      {R"(file:\\srv\share)", Fields{"file", "srv"}},
      {"file://[::1]/x", Fields{"file", "[::1]"}},
      {"file://h:80/", kFails},
      // Other schemes keep the host as written: no case change, no IPv4 reading, only controls
      // and non-ASCII escaped.
      {"foo://EXAMPLE.org", Fields{"foo", "EXAMPLE.org"}},
      {"foo://0x7f.1", Fields{"foo", "0x7f.1"}},
      {"foo://\xC3\xBC", Fields{"foo", "%C3%BC"}},
      {"foo://a%zz", Fields{"foo", "a%zz"}},
      {"foo://[::1]", Fields{"foo", "[::1]"}},
      {"foo://a b", kFails},
      {"foo://a<b", kFails},
  });
}

TEST(ParseUrl, HostsEndingInANumberAreIpv4Addresses) {
  expect_cases({
      {"http://127.0.0.1", Fields{"http", "127.0.0.1"}},
      {"http://127.1", Fields{"http", "127.0.0.1"}},
      {"http://0x7f.0.0.1", Fields{"http", "127.0.0.1"}},
      {"http://0x7F.1", Fields{"http", "127.0.0.1"}},
      {"http://2130706433", Fields{"http", "127.0.0.1"}},
      {"http://0177.0.0.1", Fields{"http", "127.0.0.1"}},
      {"http://127.0.0.0x1", Fields{"http", "127.0.0.1"}},
      {"http://%31%32%37.0.0.1", Fields{"http", "127.0.0.1"}},
      {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1", Fields{"http", "127.0.0.1"}},
      {"http://1.2.3.4.", Fields{"http", "1.2.3.4"}},
      {"http://1.256", Fields{"http", "1.0.1.0"}},
      {"http://0x", Fields{"http", "0.0.0.0"}},
      {"http://4294967295", Fields{"http", "255.255.255.255"}},
      {"http://127.0.0.1.example", Fields{"http", "127.0.0.1.example"}},
      {"http://foo.1a", Fields{"http", "foo.1a"}},
      {"http://256.0.0.1", kFails},
      {"http://0x100.1", kFails},
      {"http://1.2.65536", kFails},
      {"http://4294967296", kFails},
      {"http://18446744073709551617", kFails},  // 2^64 + 1 must not wrap around to 1
      {"http://1.2.3.4.5", kFails},
      {"http://1..2", kFails},
      {"http://09.1", kFails},
      // The last label looks numeric, so the whole host must be an address, and is not.
      {"http://a.b.c.09", kFails},
      {"http://foo.0x1", kFails},
  });
}

TEST(ParseUrl, Ipv6HostsAreSerializedWithTheLongestZeroRunCompressed) {
  expect_cases({
      {"http://[::1]", Fields{"http", "[::1]"}},
      {"http://[0:0::1]", Fields{"http", "[::1]"}},
      {"http://[0:0:0:0:0:0:0:1]", Fields{"http", "[::1]"}},
      {"http://[::1]:8080", Fields{"http", "[::1]", 8080}},
      {"http://[::]", Fields{"http", "[::]"}},
      {"http://[1:2:3:4:5:6:7:8]", Fields{"http", "[1:2:3:4:5:6:7:8]"}},
      {"http://[ABCD:0001::]", Fields{"http", "[abcd:1::]"}},
      {"http://[1:0:0:2:0:0:0:3]", Fields{"http", "[1:0:0:2::3]"}},
      {"http://[1:0:0:2:0:0:3:4]", Fields{"http", "[1::2:0:0:3:4]"}},
      {"http://[1:0:2:3:4:5:6:7]", Fields{"http", "[1:0:2:3:4:5:6:7]"}},
      {"http://[::ffff:127.0.0.1]", Fields{"http", "[::ffff:7f00:1]"}},
      {"http://[::1.2.3.4]", Fields{"http", "[::102:304]"}},
      {"http://[1:2:3:4:5:6:1.2.3.4]", Fields{"http", "[1:2:3:4:5:6:102:304]"}},
      {"http://[::1", kFails},
      {"http://[::1]x", kFails},
      {"http://[]", kFails},
      {"http://[:1]", kFails},
      {"http://[1:]", kFails},
      {"http://[1::2::3]", kFails},
      {"http://[1:2:3:4:5:6:7]", kFails},
      {"http://[1:2:3:4:5:6:7:8:9]", kFails},
      {"http://[12345::]", kFails},
      {"http://[::1%25eth0]", kFails},
      {"http://[::1.2.3]", kFails},
      {"http://[::1.2.3.04]", kFails},
      {"http://[::256.0.0.1]", kFails},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]", kFails},
      {"http://[::1:2:3:4:5:6:1.2.3.4]", kFails},
  });
}

TEST(ParseUrl, PortsAreDecimalUpTo65535AndDefaultsAreDropped) {
  expect_cases({
      {"http://example.org:65535", Fields{"http", "example.org", 65535}},
      {"http://example.org:0", Fields{"http", "example.org", 0}},
      {"http://example.org:080", Fields{"http", "example.org"}},
      {"https://example.org:00443/", Fields{"https", "example.org"}},
      {"http://example.org:443", Fields{"http", "example.org", 443}},
      {"ws://example.org:80", Fields{"ws", "example.org"}},
      {"wss://example.org:443", Fields{"wss", "example.org"}},
      {"ftp://example.org:21", Fields{"ftp", "example.org"}},
      {"foo://example.org:80", Fields{"foo", "example.org", 80}},
      {"http://example.org:", Fields{"http", "example.org"}},
      {"http://example.org:8\t0", Fields{"http", "example.org"}},
      {"http://example.org:65536", kFails},
      {"http://example.org:99999999999999999999", kFails},
      {"http://example.org:8a", kFails},
      {"http://example.org:-1", kFails},
      {"http://example.org: 80", kFails},
      {"http://example.org:80:80", kFails},
      {"http://:80", kFails},
      {"foo://:80", kFails},
  });
}

}  // namespace
}  // namespace kestrum::core::url
