// Records read and written through one table each.
//
// A record type R describes its members once, in declaration order, with `RecordSpec<R>`; the same
// table drives the reader (object form by key, array form in declaration order, unknown keys
// skipped, duplicate and missing keys reported) and the writer (members in declaration order).
// A record makes its table known by a function found by argument-dependent lookup:
//
//   const json::RecordSpec<Pause>& record_spec(std::type_identity<Pause>);
//
// Value types: std::string, bool, the integer types, double, float, std::optional<T> (null or an
// absent key is "nothing"), std::vector<T> (an array) and nested records.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json_reader.h"
#include "core/json_writer.h"
#include "base/result.h"

namespace kestrum::core::json {

// Whether a member's key must be present in the object form. Optional members are either
// std::optional (absent means nothing) or have a default in the record's definition.
enum class Presence : std::uint8_t { kRequired, kOptional };

template <class R>
struct FieldSpec {
  std::string_view key;
  Presence presence;
  bool (*read)(Reader&, R&);
  void (*write)(Writer&, const R&);
  bool (*has_value)(const R&);  // false for an empty std::optional
};

template <class R>
struct RecordSpec {
  std::string_view name;            // "Segment": errors say "struct Segment"
  std::span<const FieldSpec<R>> fields;
  std::size_t min_array_length;     // array form: the leading members that must be present
  bool omit_absent = false;         // writer: leave out empty optionals instead of writing null
};

template <class R>
concept Record = requires { { record_spec(std::type_identity<R>{}) } -> std::same_as<const RecordSpec<R>&>; };

// ---- value readers -------------------------------------------------------------------------

inline bool read_value(Reader& r, std::string& out) { return r.read_string(out); }
inline bool read_value(Reader& r, bool& out) { return r.read_bool(out); }
bool read_value(Reader& r, double& out);
bool read_value(Reader& r, float& out);
bool read_value(Reader& r, std::uint64_t& out);
bool read_value(Reader& r, std::uint32_t& out);
bool read_value(Reader& r, std::int64_t& out);
bool read_value(Reader& r, std::int32_t& out);
// A pair is written as a two-element array ("a tuple of size 2").
bool read_value(Reader& r, std::pair<std::int32_t, std::int32_t>& out);

template <class T>
bool read_value(Reader& r, std::optional<T>& out);
template <class T>
bool read_value(Reader& r, std::vector<T>& out);
template <Record R>
bool read_value(Reader& r, R& out);

template <class T>
bool read_value(Reader& r, std::optional<T>& out) {
  if (r.peek() == Token::kNull) {
    out.reset();
    return r.read_null();
  }
  out.emplace();
  return read_value(r, *out);
}

template <class T>
bool read_value(Reader& r, std::vector<T>& out) {
  out.clear();
  if (r.peek() != Token::kArray) return r.invalid_type("a sequence");
  if (!r.begin_array()) return false;
  bool has = false;
  while (r.next_element(has) && has) {
    out.emplace_back();
    if (!read_value(r, out.back())) return false;
  }
  return !r.failed() && r.end_array();
}

std::string counted_text(std::string_view name, std::size_t fields);

template <class R>
bool read_record(Reader& r, R& out, const RecordSpec<R>& spec) {
  static_assert(sizeof(std::uint64_t) * 8 >= 64);
  const auto& fields = spec.fields;
  Token t = r.peek();
  if (t == Token::kObject) {
    if (!r.begin_object()) return false;
    std::uint64_t seen = 0;
    std::string scratch;
    std::string_view key;
    bool has = false;
    while (r.next_key(has, key, scratch) && has) {
      std::size_t idx = 0;
      while (idx < fields.size() && fields[idx].key != key) ++idx;
      if (idx == fields.size()) {
        if (!r.read_colon() || !r.skip_value()) return false;
        continue;
      }
      if (seen & (std::uint64_t{1} << idx)) {
        return r.fail("duplicate field `" + std::string(fields[idx].key) + "`");
      }
      seen |= std::uint64_t{1} << idx;
      if (!r.read_colon() || !fields[idx].read(r, out)) return false;
    }
    // The closing brace is consumed first, so a missing member is reported where the object ends.
    if (r.failed() || !r.end_object()) return false;
    for (std::size_t idx = 0; idx < fields.size(); ++idx) {
      if (fields[idx].presence == Presence::kRequired && !(seen & (std::uint64_t{1} << idx))) {
        return r.fail("missing field `" + std::string(fields[idx].key) + "`");
      }
    }
    return true;
  }
  if (t == Token::kArray) {
    if (!r.begin_array()) return false;
    bool has = false;
    for (std::size_t idx = 0; idx < fields.size(); ++idx) {
      if (!r.next_element(has)) return false;
      if (!has) {
        if (!r.end_array()) return false;
        if (idx < spec.min_array_length) {
          return r.fail("invalid length " + std::to_string(idx) + ", expected " +
                        counted_text(spec.name, fields.size()));
        }
        return true;
      }
      if (!fields[idx].read(r, out)) return false;
    }
    return r.end_array();
  }
  return r.invalid_type("struct " + std::string(spec.name));
}

template <Record R>
bool read_value(Reader& r, R& out) {
  out = R{};
  return read_record(r, out, record_spec(std::type_identity<R>{}));
}

// Reads the whole text as one value of type T: white space may surround it, nothing else.
template <class T>
Result<T> parse(std::string_view text) {
  Reader r(text);
  T value{};
  if (!read_value(r, value) || !r.finish()) return Error{r.error()};
  return value;
}

// ---- value writers -------------------------------------------------------------------------

inline void write_value(Writer& w, const std::string& v) { w.string(v); }
inline void write_value(Writer& w, bool v) { w.boolean(v); }
inline void write_value(Writer& w, double v) { w.number(v); }
inline void write_value(Writer& w, float v) { w.number(v); }
inline void write_value(Writer& w, std::uint64_t v) { w.uint(v); }
inline void write_value(Writer& w, std::uint32_t v) { w.uint(v); }
inline void write_value(Writer& w, std::int64_t v) { w.int64(v); }
inline void write_value(Writer& w, std::int32_t v) { w.int64(v); }
inline void write_value(Writer& w, const std::pair<std::int32_t, std::int32_t>& v) {
  w.begin_array();
  w.int64(v.first);
  w.int64(v.second);
  w.end_array();
}

template <class T>
void write_value(Writer& w, const std::optional<T>& v);
template <class T>
void write_value(Writer& w, const std::vector<T>& v);
template <Record R>
void write_value(Writer& w, const R& v);

template <class T>
void write_value(Writer& w, const std::optional<T>& v) {
  if (v) write_value(w, *v);
  else w.null();
}

template <class T>
void write_value(Writer& w, const std::vector<T>& v) {
  w.begin_array();
  for (const T& item : v) write_value(w, item);
  w.end_array();
}

template <class R>
void write_record(Writer& w, const R& v, const RecordSpec<R>& spec) {
  w.begin_object();
  for (const FieldSpec<R>& f : spec.fields) {
    if (spec.omit_absent && !f.has_value(v)) continue;
    w.key(f.key);
    f.write(w, v);
  }
  w.end_object();
}

template <Record R>
void write_value(Writer& w, const R& v) {
  write_record(w, v, record_spec(std::type_identity<R>{}));
}

// Appends the member `key` holding a list of records to the object being written.
template <class T>
void write_member(Writer& w, std::string_view key, const T& value) {
  w.key(key);
  write_value(w, value);
}

// ---- table entries -------------------------------------------------------------------------

template <auto Member>
struct MemberTraits;
template <class R, class T, T R::*Member>
struct MemberTraits<Member> {
  using record = R;
  using type = T;
};

template <class T>
constexpr bool has_value(const T&) { return true; }
template <class T>
constexpr bool has_value(const std::optional<T>& v) { return v.has_value(); }

// One table entry for the data member `Member`, read and written by its type's value functions.
template <auto Member>
constexpr FieldSpec<typename MemberTraits<Member>::record> field(std::string_view key,
                                                                  Presence presence) {
  using R = typename MemberTraits<Member>::record;
  return FieldSpec<R>{
      key,
      presence,
      [](Reader& r, R& o) { return read_value(r, o.*Member); },
      [](Writer& w, const R& o) { write_value(w, o.*Member); },
      [](const R& o) { return has_value(o.*Member); },
  };
}

}  // namespace kestrum::core::json
