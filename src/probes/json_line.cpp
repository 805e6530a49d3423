#include "probes/json_line.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "core/json_reader.h"
#include "probes/tail_reader.h"

namespace kestrum::probes {

std::optional<std::int64_t> TreeValue::int64() const {
  if (v_ == nullptr) return std::nullopt;
  if (v_->is_number_integer() && !v_->is_number_unsigned()) return v_->get<std::int64_t>();
  if (v_->is_number_unsigned()) {
    const auto u = v_->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

TreeValue TreeValue::member(std::string_view key) const {
  if (!is_object()) return {};
  const auto it = v_->find(key);
  if (it == v_->end()) return {};
  return TreeValue(*it);
}

namespace {

#if KESTRUM_HAVE_SIMDJSON
// simdjson reads lines up to a read window's size, the longest line a probe reads whole; the parser
// grows to the longest line met (about 14 bytes per byte of its capacity) and gives back what is
// beyond an ordinary line's needs at the end of each scan.
constexpr std::size_t kMaxLine = TAIL_MAX_BYTES;
constexpr std::size_t kKeptCapacity = 64 * 1024;
// The parser refuses what the tree refuses for depth (a document nested deeper than
// json::kMaxDepth); one nested to exactly that depth is left to the tree.
constexpr std::size_t kMaxDepth = core::json::kMaxDepth;

struct LineParser {
  std::unique_ptr<simdjson::dom::parser> parser;
  std::string repaired;
};

LineParser& line_parser() {
  thread_local LineParser p;
  return p;
}

// The line parsed by simdjson, or nullopt where the tree must read it: whatever simdjson refuses
// (the tree then finds the same fault, or reads what simdjson does not, such as an integer beyond
// 64 bits) and a line too long.
std::optional<simdjson::dom::element> parse_with_simdjson(std::string_view line, std::size_t readable) {
  if (line.size() > kMaxLine) return std::nullopt;
  std::unique_ptr<simdjson::dom::parser>& parser = line_parser().parser;
  if (!parser) {
    auto made = std::make_unique<simdjson::dom::parser>(kMaxLine);
    // Room for a short line to start with.
    if (made->allocate(4096, kMaxDepth) != simdjson::SUCCESS) return std::nullopt;
    parser = std::move(made);
  }
  if (line.size() > parser->capacity()) {
    // Grows at least twofold, so a run of longer and longer lines reallocates only a few times.
    const std::size_t grown = std::min(kMaxLine, std::max(line.size(), 2 * parser->capacity()));
    if (parser->allocate(grown, kMaxDepth) != simdjson::SUCCESS) {
      parser.reset();
      return std::nullopt;
    }
  }
  simdjson::dom::element root;
  const bool padded = readable >= line.size() + simdjson::SIMDJSON_PADDING;
  if (parser->parse(line.data(), line.size(), !padded).get(root) != simdjson::SUCCESS) return std::nullopt;
  return root;
}
#endif

}  // namespace

ParsedLine parse_line(std::string_view line, std::size_t readable) {
#if KESTRUM_HAVE_SIMDJSON
  // simdjson checks the line's UTF-8 as it parses: a line it parses needs no repair.
  ParsedLine out{line, parse_with_simdjson(line, readable)};
  if (!out.root && !text_is_utf8(line)) {
    out.text = repaired_line(line, line_parser().repaired);
    out.root = parse_with_simdjson(out.text, 0);
  }
  return out;
#else
  (void)readable;
  thread_local std::string repaired;
  return ParsedLine{repaired_line(line, repaired)};
#endif
}

void trim_line_parser() {
#if KESTRUM_HAVE_SIMDJSON
  LineParser& p = line_parser();
  if (p.parser && p.parser->capacity() > kKeptCapacity) p.parser.reset();
  if (p.repaired.capacity() > kKeptCapacity) std::string().swap(p.repaired);
#endif
}

}  // namespace kestrum::probes
