#include "core/url.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The parser mirrors the state machine of the WHATWG URL Standard's basic URL parser (with no
// base URL) for everything up to the host and port. Once the path begins nothing can fail any
// more and nothing we keep can change, so parsing stops there. The input is handled as code points
// (not bytes) so that percent-encoding and host processing see the same text a browser does.

namespace kestrum::core::url {
namespace {

// Stands for "past the end of the input"; no code point has this value.
constexpr char32_t kEof = 0xFFFFFFFF;
constexpr char32_t kReplacementCharacter = 0xFFFD;

// ---------------------------------------------------------------------------------------------
// Code point classes

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Value of a hex digit; only called after is_ascii_hex_digit().
unsigned hex_value(char32_t c) {
  if (is_ascii_digit(c)) return c - '0';
  return ascii_lower(c) - 'a' + 10;
}

bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }
bool is_tab_or_newline(char32_t c) { return c == '\t' || c == '\n' || c == '\r'; }

// Characters that may never appear in a host, special scheme or not.
bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Domains (hosts of special schemes) are stricter still: no controls and no "%", which would
// otherwise let an encoded host survive decoding.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---------------------------------------------------------------------------------------------
// UTF-8 and percent-encoding

// Decodes UTF-8, turning each maximal invalid subsequence into one U+FFFD: the same text a
// browser would hold after decoding these bytes.
std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  char32_t code_point = 0;
  int needed = 0;
  int seen = 0;
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      ++i;
      if (byte <= 0x7F) {
        out += static_cast<char32_t>(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;  // overlong
        if (byte == 0xED) upper = 0x9F;  // surrogates
        needed = 2;
        code_point = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;  // overlong
        if (byte == 0xF4) upper = 0x8F;  // beyond U+10FFFF
        needed = 3;
        code_point = byte & 0x07;
      } else {
        out += kReplacementCharacter;
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The broken sequence ends here; this byte is looked at again as a fresh start.
      needed = seen = 0;
      code_point = 0;
      lower = 0x80;
      upper = 0xBF;
      out += kReplacementCharacter;
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    ++i;
    if (++seen == needed) {
      out += code_point;
      needed = seen = 0;
      code_point = 0;
    }
  }
  if (needed != 0) out += kReplacementCharacter;
  return out;
}

void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) append_utf8(c, out);
  return out;
}

// Controls and everything outside printable ASCII: what an opaque host escapes.
bool in_c0_control_percent_encode_set(char32_t c) { return c <= 0x1F || c > 0x7E; }

// What user names and passwords escape, so that they can never be mistaken for a delimiter.
bool in_userinfo_percent_encode_set(char32_t c) {
  if (in_c0_control_percent_encode_set(c)) return true;
  switch (c) {
    case ' ': case '"': case '#': case '<': case '>': case '?': case '`': case '{': case '}':
    case '/': case ':': case ';': case '=': case '@': case '[': case '\\': case ']': case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Appends `c` as UTF-8, writing each byte that falls in the set as "%XX" (upper-case hex).
void append_percent_encoded(char32_t c, bool (*in_set)(char32_t), std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  append_utf8(c, bytes);
  for (char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    if (in_set(byte)) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += ch;
    }
  }
}

// "%XX" becomes the byte XX; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '%' && i + 2 < bytes.size() && is_ascii_hex_digit(bytes[i + 1]) &&
        is_ascii_hex_digit(bytes[i + 2])) {
      out += static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2]));
      i += 2;
    } else {
      out += bytes[i];
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// IPv4 hosts

// Every item between dots, empty ones included ("a..b." has four).
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t dot = text.find('.'); dot != std::string_view::npos;
       dot = text.find('.', start)) {
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Every value from here on is out of range wherever it appears, so larger numbers are clamped to
// it instead of overflowing.
constexpr std::uint64_t kIpv4NumberCeiling = std::uint64_t{1} << 32;

// One dotted part: decimal, "0x" hex or leading-zero octal, as old inet_aton() accepted and
// browsers still do. "0x" alone is 0.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : part) {
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex_digit(ch)) {
      digit = hex_value(ch);
    } else if (is_ascii_digit(ch) && static_cast<unsigned>(ch - '0') < radix) {
      digit = ch - '0';
    } else {
      return std::nullopt;
    }
    value = std::min(value * radix + digit, kIpv4NumberCeiling);
  }
  return value;
}

// A domain whose last label looks numeric must be an IPv4 address or nothing: this is what keeps
// "1.2.3.09" or "foo.0x1" from being treated as names.
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_on_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char ch) {
        return is_ascii_digit(ch);
      })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

// One to four parts; the last one fills all the bytes the others left ("127.1" is 127.0.0.1).
std::optional<std::uint32_t> parse_ipv4(std::string_view domain) {
  std::vector<std::string_view> parts = split_on_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();  // one trailing dot is allowed
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  const std::size_t leading = numbers.size() - 1;
  for (std::size_t i = 0; i < leading; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i < leading; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
         std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

// ---------------------------------------------------------------------------------------------
// IPv6 hosts

using Ipv6Address = std::array<std::uint16_t, 8>;

// Parses the text between the brackets: hex pieces, at most one "::", and optionally a dotted
// IPv4 address in place of the last two pieces.
class Ipv6Parser {
 public:
  explicit Ipv6Parser(std::u32string_view input) : input_(input) {}

  std::optional<Ipv6Address> parse() {
    if (c() == ':') {
      if (at(pointer_ + 1) != ':') return std::nullopt;  // a lone leading ":"
      pointer_ += 2;
      compress_ = ++piece_index_;
    }
    while (c() != kEof) {
      if (piece_index_ == 8) return std::nullopt;
      if (c() == ':') {
        if (compress_) return std::nullopt;  // a second "::"
        ++pointer_;
        compress_ = ++piece_index_;
        continue;
      }
      unsigned value = 0;
      std::size_t length = 0;
      while (length < 4 && is_ascii_hex_digit(c())) {
        value = value * 0x10 + hex_value(c());
        ++pointer_;
        ++length;
      }
      if (c() == '.') {
        // What was read as hex is really the first decimal number of an IPv4 address.
        if (length == 0) return std::nullopt;
        pointer_ -= length;
        if (!parse_embedded_ipv4()) return std::nullopt;
        break;
      }
      if (c() == ':') {
        ++pointer_;
        if (c() == kEof) return std::nullopt;  // a trailing single ":"
      } else if (c() != kEof) {
        return std::nullopt;
      }
      address_[piece_index_++] = static_cast<std::uint16_t>(value);
    }
    if (compress_) {
      move_pieces_after_compression();
    } else if (piece_index_ != 8) {
      return std::nullopt;
    }
    return address_;
  }

 private:
  char32_t at(std::size_t i) const { return i < input_.size() ? input_[i] : kEof; }
  char32_t c() const { return at(pointer_); }

  // Four decimal numbers 0-255 without leading zeros, filling two pieces.
  bool parse_embedded_ipv4() {
    if (piece_index_ > 6) return false;
    int numbers_seen = 0;
    while (c() != kEof) {
      if (numbers_seen > 0) {
        if (c() != '.' || numbers_seen >= 4) return false;
        ++pointer_;
      }
      if (!is_ascii_digit(c())) return false;
      std::optional<unsigned> number;
      while (is_ascii_digit(c())) {
        const unsigned digit = c() - '0';
        if (!number) {
          number = digit;
        } else if (*number == 0) {
          return false;  // leading zero
        } else {
          number = *number * 10 + digit;
        }
        if (*number > 255) return false;
        ++pointer_;
      }
      address_[piece_index_] = static_cast<std::uint16_t>(address_[piece_index_] * 0x100 + *number);
      ++numbers_seen;
      if (numbers_seen == 2 || numbers_seen == 4) ++piece_index_;
    }
    return numbers_seen == 4;
  }

  // The pieces read after "::" were stored right behind it; they belong at the end.
  void move_pieces_after_compression() {
    std::size_t swaps = piece_index_ - *compress_;
    piece_index_ = 7;
    while (piece_index_ != 0 && swaps > 0) {
      std::swap(address_[piece_index_], address_[*compress_ + swaps - 1]);
      --piece_index_;
      --swaps;
    }
  }

  std::u32string_view input_;
  std::size_t pointer_ = 0;
  Ipv6Address address_{};
  std::size_t piece_index_ = 0;
  std::optional<std::size_t> compress_;
};

// Start of the first longest run of two or more zero pieces, the one "::" replaces.
std::optional<std::size_t> longest_zero_run(const Ipv6Address& address) {
  std::optional<std::size_t> best;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < address.size();) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < address.size() && address[end] == 0) ++end;
    if (end - i > best_length) {
      best = i;
      best_length = end - i;
    }
    i = end;
  }
  return best;
}

std::string to_lower_hex(unsigned value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kHex[value & 0x0F]);
    value >>= 4;
  } while (value != 0);
  return digits;
}

// Lower-case hex without leading zeros, the longest zero run as "::" (without brackets).
std::string serialize_ipv6(const Ipv6Address& address) {
  const std::optional<std::size_t> compress = longest_zero_run(address);
  std::string out;
  bool skipping_zeros = false;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (skipping_zeros && address[i] == 0) continue;
    skipping_zeros = false;
    if (compress == i) {
      out += (i == 0) ? "::" : ":";
      skipping_zeros = true;
      continue;
    }
    out += to_lower_hex(address[i]);
    if (i != 7) out += ':';
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Domains

// The Punycode digit value of a lower-case letter or digit.
std::optional<std::uint64_t> punycode_digit(char ch) {
  if (ch >= 'a' && ch <= 'z') return ch - 'a';
  if (ch >= '0' && ch <= '9') return ch - '0' + 26;
  return std::nullopt;
}

std::uint64_t punycode_adapt(std::uint64_t delta, std::uint64_t points, bool first_time) {
  constexpr std::uint64_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
  delta = first_time ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint64_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// Punycode decoding of what follows "xn--"; nullopt when it is not Punycode for Unicode text.
std::optional<std::u32string> punycode_decode(std::string_view encoded) {
  constexpr std::uint64_t kBase = 36, kTMin = 1, kTMax = 26;
  constexpr std::uint64_t kLimit = 0xFFFFFFFF;  // bounds every intermediate value
  const std::size_t delimiter = encoded.rfind('-');
  const std::size_t basic_count = (delimiter == std::string_view::npos) ? 0 : delimiter;
  std::u32string output(encoded.begin(), encoded.begin() + basic_count);
  std::size_t in = (basic_count > 0) ? basic_count + 1 : 0;
  std::uint64_t n = 128;
  std::uint64_t i = 0;
  std::uint64_t bias = 72;
  while (in < encoded.size()) {
    const std::uint64_t old_i = i;
    std::uint64_t weight = 1;
    for (std::uint64_t k = kBase;; k += kBase) {
      if (in >= encoded.size()) return std::nullopt;
      const std::optional<std::uint64_t> digit = punycode_digit(encoded[in++]);
      if (!digit) return std::nullopt;
      i += *digit * weight;
      if (i > kLimit) return std::nullopt;
      const std::uint64_t t = (k <= bias) ? kTMin : (k >= bias + kTMax) ? kTMax : k - bias;
      if (*digit < t) break;
      weight *= kBase - t;
      if (weight > kLimit) return std::nullopt;
    }
    const std::uint64_t length = output.size() + 1;
    bias = punycode_adapt(i - old_i, length, old_i == 0);
    n += i / length;
    i %= length;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    output.insert(output.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    ++i;
  }
  return output;
}

// An ASCII "xn--" label must stand for some non-ASCII text. Only the encoding itself is checked
// here, not whether the text it stands for would be allowed in a domain.
bool is_plausible_a_label(std::string_view label) {
  const std::optional<std::u32string> decoded = punycode_decode(label.substr(4));
  return decoded && std::any_of(decoded->begin(), decoded->end(), [](char32_t c) {
           return c > 0x7F;
         });
}

// ASCII input needs no mapping beyond lower-casing.
std::optional<std::string> ascii_domain_to_ascii(std::u32string_view domain) {
  std::string out;
  for (char32_t c : domain) out += static_cast<char>(ascii_lower(c));
  for (std::string_view label : split_on_dots(out)) {
    if (label.starts_with("xn--") && !is_plausible_a_label(label)) return std::nullopt;
  }
  return out;
}

// Non-ASCII input goes through IDNA the way browsers apply it (non-transitional, without the STD3
// restrictions). libidn2 is stricter than browsers in a few corners (labels longer than 63
// octets, hyphens at the start, end or third and fourth place of a non-ASCII label, some ASCII
// symbols next to non-ASCII text): those hosts fail here, which errs on the side of refusing.
std::optional<std::string> idna_domain_to_ascii(std::u32string_view domain) {
  // libidn2 reads a NUL-terminated string; an embedded NUL would silently cut the domain short.
  if (domain.find(U'\0') != std::u32string_view::npos) return std::nullopt;
  const std::string utf8 = encode_utf8(domain);
  char* output = nullptr;
  const int rc = idn2_to_ascii_8z(utf8.c_str(), &output, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  std::optional<std::string> result;
  if (rc == IDN2_OK && output != nullptr) result = std::string(output);
  idn2_free(output);
  return result;
}

std::optional<std::string> domain_to_ascii(std::u32string_view domain) {
  const bool is_ascii =
      std::all_of(domain.begin(), domain.end(), [](char32_t c) { return c <= 0x7F; });
  std::optional<std::string> result =
      is_ascii ? ascii_domain_to_ascii(domain) : idna_domain_to_ascii(domain);
  // IDNA can map text to nothing (e.g. a lone soft hyphen) or to a delimiter (e.g. a full-width
  // "/"), so these checks apply to its output, not to the input.
  if (!result || result->empty()) return std::nullopt;
  if (std::any_of(result->begin(), result->end(), [](char ch) {
        return is_forbidden_domain_code_point(static_cast<unsigned char>(ch));
      })) {
    return std::nullopt;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Hosts

// Host of a special scheme: percent-decoded, mapped to ASCII, then read as IPv4 if numeric.
std::optional<std::string> parse_domain_host(std::u32string_view input) {
  const std::u32string domain = decode_utf8(percent_decode(encode_utf8(input)));
  const std::optional<std::string> ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    const std::optional<std::uint32_t> address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
  }
  return ascii;
}

// Host of a non-special scheme: kept as written (case included), with only controls and
// non-ASCII percent-encoded.
std::optional<std::string> parse_opaque_host(std::u32string_view input) {
  if (std::any_of(input.begin(), input.end(), is_forbidden_host_code_point)) return std::nullopt;
  std::string out;
  for (char32_t c : input) append_percent_encoded(c, in_c0_control_percent_encode_set, out);
  return out;
}

// Returns the serialized host. `input` may be empty only when `is_opaque`.
std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return std::nullopt;
    const std::optional<Ipv6Address> address =
        Ipv6Parser(input.substr(1, input.size() - 2)).parse();
    if (!address) return std::nullopt;
    return '[' + serialize_ipv6(*address) + ']';
  }
  if (is_opaque) return parse_opaque_host(input);
  return parse_domain_host(input);
}

// ---------------------------------------------------------------------------------------------
// Schemes

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> default_port;
};

// Schemes whose URLs always have a (non-opaque) host and treat "\" like "/".
constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

const SpecialScheme* find_special_scheme(std::string_view scheme) {
  for (const SpecialScheme& special : kSpecialSchemes) {
    if (special.name == scheme) return &special;
  }
  return nullptr;
}

bool is_windows_drive_letter(std::u32string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

// ---------------------------------------------------------------------------------------------
// The state machine

class Parser {
 public:
  explicit Parser(std::u32string input) : input_(std::move(input)) {}

  std::optional<Url> run() {
    for (;; ++pointer_) {
      const Step step = run_state();
      if (step == Step::kFail) return std::nullopt;
      if (step == Step::kDone || c() == kEof) return url_;
    }
  }

 private:
  enum class State {
    kSchemeStart,
    kScheme,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kPathOrAuthority,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
  };
  // kDone: the path has begun, so the fields we keep are final.
  enum class Step { kContinue, kDone, kFail };

  Step run_state() {
    switch (state_) {
      case State::kSchemeStart: return scheme_start_state();
      case State::kScheme: return scheme_state();
      case State::kSpecialAuthoritySlashes: return special_authority_slashes_state();
      case State::kSpecialAuthorityIgnoreSlashes: return special_authority_ignore_slashes_state();
      case State::kPathOrAuthority: return path_or_authority_state();
      case State::kAuthority: return authority_state();
      case State::kHost: return host_state();
      case State::kPort: return port_state();
      case State::kFile: return file_state();
      case State::kFileSlash: return file_slash_state();
      case State::kFileHost: return file_host_state();
    }
    return Step::kFail;
  }

  char32_t at(std::ptrdiff_t i) const {
    return (i >= 0 && static_cast<std::size_t>(i) < input_.size()) ? input_[i] : kEof;
  }
  char32_t c() const { return at(pointer_); }
  bool next_is(char32_t expected) const { return at(pointer_ + 1) == expected; }
  bool is_special() const { return special_ != nullptr; }

  // Where an authority (and so a host or port) ends.
  bool ends_authority(char32_t ch) const {
    return ch == kEof || ch == '/' || ch == '?' || ch == '#' || (is_special() && ch == '\\');
  }

  Step scheme_start_state() {
    if (!is_ascii_alpha(c())) return Step::kFail;  // no scheme, and no base URL to fall back on
    buffer_ += ascii_lower(c());
    state_ = State::kScheme;
    return Step::kContinue;
  }

  Step scheme_state() {
    if (is_ascii_alphanumeric(c()) || c() == '+' || c() == '-' || c() == '.') {
      buffer_ += ascii_lower(c());
      return Step::kContinue;
    }
    // Anything else, end of input included, means "example.org" is a relative reference:
    // without a base URL that cannot be resolved.
    if (c() != ':') return Step::kFail;
    url_.scheme = encode_utf8(buffer_);
    buffer_.clear();
    special_ = find_special_scheme(url_.scheme);
    if (url_.scheme == "file") {
      state_ = State::kFile;
    } else if (is_special()) {
      state_ = State::kSpecialAuthoritySlashes;
    } else if (next_is('/')) {
      state_ = State::kPathOrAuthority;
      ++pointer_;
    } else {
      return Step::kDone;  // an opaque path such as "mailto:a@b" or "localhost:3000": no host
    }
    return Step::kContinue;
  }

  // Special schemes get an authority whether or not "//" is written ("https:x", "https:\\x").
  Step special_authority_slashes_state() {
    state_ = State::kSpecialAuthorityIgnoreSlashes;
    if (c() == '/' && next_is('/')) {
      ++pointer_;
    } else {
      --pointer_;
    }
    return Step::kContinue;
  }

  // Any number of further slashes is skipped: "https:///x" has the host "x".
  Step special_authority_ignore_slashes_state() {
    if (c() != '/' && c() != '\\') {
      state_ = State::kAuthority;
      --pointer_;
    }
    return Step::kContinue;
  }

  // Non-special "scheme:/": an authority follows only if a second "/" does.
  Step path_or_authority_state() {
    if (c() != '/') return Step::kDone;
    state_ = State::kAuthority;
    return Step::kContinue;
  }

  // Collects text until an "@" (credentials) or the end of the authority (then rereads it as
  // host and port). The last "@" wins: earlier ones become part of the credentials.
  Step authority_state() {
    if (c() == '@') {
      if (at_sign_seen_) buffer_.insert(0, U"%40");
      at_sign_seen_ = true;
      for (char32_t cp : buffer_) {
        if (cp == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_percent_encoded(cp, in_userinfo_percent_encode_set,
                               password_token_seen_ ? url_.password : url_.username);
      }
      buffer_.clear();
      return Step::kContinue;
    }
    if (ends_authority(c())) {
      if (at_sign_seen_ && buffer_.empty()) return Step::kFail;  // credentials without a host
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::kHost;
      return Step::kContinue;
    }
    buffer_ += c();
    return Step::kContinue;
  }

  // A ":" outside brackets starts the port; inside them it belongs to an IPv6 address.
  Step host_state() {
    if (c() == ':' && !inside_brackets_) {
      if (buffer_.empty()) return Step::kFail;  // a port without a host
      if (!take_host()) return Step::kFail;
      state_ = State::kPort;
      return Step::kContinue;
    }
    if (ends_authority(c())) {
      if (is_special() && buffer_.empty()) return Step::kFail;  // "https://" has no host
      return take_host() ? Step::kDone : Step::kFail;
    }
    if (c() == '[') inside_brackets_ = true;
    if (c() == ']') inside_brackets_ = false;
    buffer_ += c();
    return Step::kContinue;
  }

  bool take_host() {
    std::optional<std::string> host = parse_host(buffer_, !is_special());
    if (!host) return false;
    url_.host = std::move(host);
    buffer_.clear();
    return true;
  }

  Step port_state() {
    if (is_ascii_digit(c())) {
      buffer_ += c();
      return Step::kContinue;
    }
    if (!ends_authority(c())) return Step::kFail;  // e.g. "http://h:80x" or a second ":"
    if (buffer_.empty()) return Step::kDone;       // "http://h:/" has no port
    std::uint32_t port = 0;
    for (char32_t digit : buffer_) {
      port = port * 10 + (digit - '0');
      if (port > 0xFFFF) return Step::kFail;  // checked per digit, so long inputs cannot wrap
    }
    if (!special_ || special_->default_port != port) url_.port = static_cast<std::uint16_t>(port);
    return Step::kDone;
  }

  // "file:" URLs always have a host, empty unless one is written after "//".
  Step file_state() {
    url_.host = "";
    if (c() != '/' && c() != '\\') return Step::kDone;
    state_ = State::kFileSlash;
    return Step::kContinue;
  }

  Step file_slash_state() {
    if (c() != '/' && c() != '\\') return Step::kDone;
    state_ = State::kFileHost;
    return Step::kContinue;
  }

  // File hosts have no port, so ":" is not special here and fails as part of the host unless
  // it belongs to a drive letter ("file://C:/x" is a path on an empty host).
  Step file_host_state() {
    if (c() != kEof && c() != '/' && c() != '\\' && c() != '?' && c() != '#') {
      buffer_ += c();
      return Step::kContinue;
    }
    if (is_windows_drive_letter(buffer_) || buffer_.empty()) return Step::kDone;
    std::optional<std::string> host = parse_host(buffer_, /*is_opaque=*/false);
    if (!host) return Step::kFail;
    url_.host = (*host == "localhost") ? "" : std::move(*host);  // the local machine either way
    return Step::kDone;
  }

  std::u32string input_;
  std::ptrdiff_t pointer_ = 0;
  State state_ = State::kSchemeStart;
  std::u32string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  const SpecialScheme* special_ = nullptr;
  Url url_;
};

// Leading and trailing controls and spaces are dropped, and tabs and newlines anywhere, as
// browsers do with pasted or typed URLs.
std::u32string clean_input(std::u32string_view text) {
  while (!text.empty() && is_c0_control_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_control_or_space(text.back())) text.remove_suffix(1);
  std::u32string out;
  for (char32_t c : text) {
    if (!is_tab_or_newline(c)) out += c;
  }
  return out;
}

}  // namespace

std::optional<Url> parse_url(std::string_view input) {
  return Parser(clean_input(decode_utf8(input))).run();
}

}  // namespace kestrum::core::url
