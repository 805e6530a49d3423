#include "capture/segment.h"

#include <algorithm>
#include <utility>

namespace kestrum::capture {
namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

OpenSegment open_from(CaptureSample s, platform::WallTime now) {
  OpenSegment o;
  o.app_name = std::move(s.app_name);
  o.window_title = std::move(s.window_title);
  o.url_host = std::move(s.url_host);
  o.url_path = std::move(s.url_path);
  o.project_hint = std::move(s.project_hint);
  o.ocr_text = std::move(s.ocr_text);
  o.started_at = now;
  return o;
}

void count_tick(OpenSegment& seg, const CaptureSample& s, std::uint64_t tick_secs, platform::WallTime now) {
  if (s.idle_secs) {
    const std::uint64_t idle = *s.idle_secs;
    if (idle < IDLE_AFTER_SECS) {
      seg.idle_peak = 0;
      seg.active_seen = true;
      if (idle < ACTIVE_IDLE_MAX_SECS) seg.active_total += tick_secs;
    } else {
      const std::int64_t age = platform::whole_secs_between(seg.started_at, now);
      const std::uint64_t c = std::min<std::uint64_t>(idle, age > 0 ? static_cast<std::uint64_t>(age) : 0);
      if (c > seg.idle_peak) {
        seg.idle_total += c - seg.idle_peak;
        seg.idle_peak = c;
      }
      seg.active_seen = true;
    }
  } else if (s.is_idle) {
    seg.idle_total += tick_secs;
  }
}

// Closes at `end`: a record only when the end lies after the start.
std::optional<core::Segment> close_at(const OpenSegment& seg, platform::WallTime end) {
  if (end <= seg.started_at) return std::nullopt;
  return build_segment(seg, end);
}

// E1: the last call's time when it lies after the start, else one tick after the start.
platform::WallTime gap_end(const SegmentAccumulator& acc, const OpenSegment& seg) {
  if (acc.last_sample_at > seg.started_at) return acc.last_sample_at;
  return platform::plus_secs(seg.started_at, static_cast<std::int64_t>(acc.tick_secs));
}

}  // namespace

std::optional<core::Segment> advance_segment(SegmentAccumulator& acc, std::optional<CaptureSample> sample,
                                       platform::WallTime now) {
  std::optional<core::Segment> closed;
  const std::int64_t gap = platform::whole_secs_between(acc.last_sample_at, now);
  if (!acc.open) {
    if (sample) acc.open = open_from(std::move(*sample), now);
  } else {
    OpenSegment& seg = *acc.open;
    const std::int64_t age = platform::whole_secs_between(seg.started_at, now);
    const bool continues = sample && sample->app_name == seg.app_name &&
                           (!sample->url_host || !seg.url_host || ascii_iequal(*sample->url_host, *seg.url_host));
    if (continues) {
      if (gap > SEGMENT_GAP_SECS) {
        closed = close_at(seg, gap_end(acc, seg));
        acc.open = open_from(std::move(*sample), now);
      } else if (age > SEGMENT_MAX_SECS) {
        count_tick(seg, *sample, acc.tick_secs, now);
        closed = close_at(seg, now);
        acc.open = open_from(std::move(*sample), now);
      } else {
        count_tick(seg, *sample, acc.tick_secs, now);
        if (sample->url_host) {
          seg.url_host = std::move(sample->url_host);
          seg.url_path = std::move(sample->url_path);
        }
        if (sample->project_hint) seg.project_hint = std::move(sample->project_hint);
        if (sample->ocr_text) seg.ocr_text = std::move(sample->ocr_text);
        if (sample->window_title) seg.window_title = std::move(sample->window_title);
      }
    } else {
      if (gap > SEGMENT_GAP_SECS) {
        closed = close_at(seg, gap_end(acc, seg));
      } else {
        if (sample) count_tick(seg, *sample, acc.tick_secs, now);
        closed = close_at(seg, now);
      }
      acc.open.reset();
      if (sample) acc.open = open_from(std::move(*sample), now);
    }
  }
  acc.last_sample_at = now;
  return closed;
}

core::Segment build_segment(const OpenSegment& open, platform::WallTime end) {
  core::Segment s;
  s.start = open.started_at;
  s.end = end;
  s.app_name = truncate_chars(open.app_name, APP_NAME_MAX_CHARS);
  if (open.window_title) s.window_title = truncate_chars(*open.window_title, WINDOW_TITLE_MAX_CHARS);
  if (open.url_host) s.url_host = truncate_chars(*open.url_host, URL_HOST_MAX_CHARS);
  if (open.url_path) s.url_path = truncate_chars(*open.url_path, URL_PATH_MAX_CHARS);
  s.idle_sec = open.idle_total;
  if (open.active_seen) {
    const std::int64_t span = platform::whole_secs_between(open.started_at, end);
    s.active_sec = std::min<std::uint64_t>(open.active_total, span > 0 ? static_cast<std::uint64_t>(span) : 0);
  }
  s.project_hint = open.project_hint;
  s.ocr_text = open.ocr_text;
  return s;
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < text.size() && count < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + len > text.size()) len = text.size() - i;
    i += len;
    ++count;
  }
  return std::string(text.substr(0, i));
}

}  // namespace kestrum::capture
