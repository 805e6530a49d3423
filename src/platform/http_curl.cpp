// The HTTP transport on libcurl.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http.h"

namespace kestrum::platform {
namespace {

constexpr std::size_t kIdleHandlesKept = 8;
constexpr long kMaxRedirects = 10;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

std::string_view trim_ows(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

HttpFailure failure(HttpFailureKind kind, std::string text) { return HttpFailure{kind, std::move(text), {}}; }

using Clock = std::chrono::steady_clock;

// What one transfer collects through curl's callbacks.
struct Transfer {
  HttpResponse response;
  bool head_complete = false;  // the final status line and its header block have arrived
  bool too_large = false;
  std::size_t max_body = 0;
  // The request's bounds on the head and the body, and when each phase began.
  std::chrono::milliseconds head_timeout{0}, body_timeout{0};
  Clock::time_point start, head_at;
  bool phase_timed_out = false;

  // Notes (and answers) whether the phase under way has run past its bound by now.
  bool phase_overdue() {
    const auto now = Clock::now();
    if (!head_complete) {
      if (head_timeout.count() > 0 && now - start > head_timeout) phase_timed_out = true;
    } else if (body_timeout.count() > 0 && now - head_at > body_timeout) {
      phase_timed_out = true;
    }
    return phase_timed_out;
  }
};

// curl hands over the reply head one line at a time: status lines (one per interim 1xx reply and
// per redirect hop), header lines and the blank line that ends each block. Only the last block
// counts; lines after it (trailers of a chunked body) are ignored.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    t->response.status = 0;
    t->head_complete = false;
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos && sp + 4 <= line.size()) {
      std::uint16_t code = 0;
      bool digits = true;
      for (std::size_t i = sp + 1; i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') digits = false;
        else code = static_cast<std::uint16_t>(code * 10 + (line[i] - '0'));
      }
      if (digits) t->response.status = code;
    }
    return n;
  }
  if (t->head_complete) return n;
  if (trim_ows(line).empty()) {
    // 1xx replies other than 101 are interim: the final reply follows.
    if (t->response.status >= 200 || t->response.status == 101) {
      if (t->phase_overdue()) return 0;  // the head came too late
      t->head_complete = true;
      t->head_at = Clock::now();
    }
    return n;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;
  std::string_view name = line.substr(0, colon);
  if (!is_http_token(name)) return n;
  t->response.headers.emplace_back(lower(name), std::string(trim_ows(line.substr(colon + 1))));
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->phase_overdue()) return 0;
  if (n > t->max_body - std::min(t->max_body, t->response.body.size())) {
    t->too_large = true;
    return 0;  // anything but n ends the transfer with a write error
  }
  t->response.body.append(data, n);
  return n;
}

// The URL must parse as an absolute http or https URL with a host. curl alone would take a text
// without a scheme and guess "http://" for it; we never send to a guessed address.
struct ParsedUrl {
  CURLU* handle = nullptr;
  ~ParsedUrl() { if (handle) curl_url_cleanup(handle); }
};

bool parse_url(const std::string& text, ParsedUrl& out) {
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b <= 0x20 || b == 0x7F) return false;  // control bytes and blanks never belong in a URL
  }
  out.handle = curl_url();
  if (out.handle == nullptr) return false;
  if (curl_url_set(out.handle, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  if (curl_url_get(out.handle, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  const std::string s = lower(scheme);
  curl_free(scheme);
  if (s != "http" && s != "https") return false;
  char* host = nullptr;
  if (curl_url_get(out.handle, CURLUPART_HOST, &host, 0) != CURLUE_OK) return false;
  const bool has_host = host != nullptr && host[0] != '\0';
  curl_free(host);
  return has_host;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

bool has_header(const HttpRequest& r, std::string_view lower_name) {
  return std::any_of(r.headers.begin(), r.headers.end(),
                     [&](const HttpHeader& h) { return lower(h.name) == lower_name; });
}

// Called as the transfer goes on (at least once a second while it waits): ends a phase that ran
// past its bound.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->phase_overdue() ? 1 : 0;
}

HttpFailureKind kind_of(CURLcode rc, const Transfer& t) {
  if (t.phase_timed_out) return HttpFailureKind::kTimeout;
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return HttpFailureKind::kConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailureKind::kTimeout;
    case CURLE_URL_MALFORMAT:
      return HttpFailureKind::kBadUrl;
    case CURLE_FILESIZE_EXCEEDED:
      return HttpFailureKind::kTooLarge;
    case CURLE_WRITE_ERROR:
      return t.too_large ? HttpFailureKind::kTooLarge : HttpFailureKind::kOther;
    default:
      return HttpFailureKind::kOther;
  }
}

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(CURL* first) { idle_.push_back(first); }
  ~CurlTransport() override {
    for (CURL* h : idle_) curl_easy_cleanup(h);
  }

  HttpResult send(const HttpRequest& request) override {
    if (!is_http_token(request.method)) return failure(HttpFailureKind::kOther, "invalid method");
    for (const HttpHeader& h : request.headers) {
      if (!is_http_token(h.name)) return failure(HttpFailureKind::kOther, "invalid header name");
      if (!is_valid_header_value(h.value)) return failure(HttpFailureKind::kOther, "invalid header value");
    }
    ParsedUrl url;
    if (!parse_url(request.url, url)) return failure(HttpFailureKind::kBadUrl, "bad url");

    CURL* h = take_handle();
    if (h == nullptr) return failure(HttpFailureKind::kOther, "out of memory");
    HttpResult result = perform(h, request, url);
    give_back(h);
    return result;
  }

 private:
  HttpResult perform(CURL* h, const HttpRequest& request, ParsedUrl& url) {
    HeaderList headers;
    for (const HttpHeader& hd : request.headers) {
      // "Name;" is curl's way to send a header with an empty value ("Name:" would remove it).
      if (!headers.add(hd.name + (hd.value.empty() ? ";" : ": " + hd.value))) {
        return failure(HttpFailureKind::kOther, "out of memory");
      }
    }
    // Send exactly the headers the caller gave: no "Expect: 100-continue" and no form content
    // type that curl would otherwise add to a request with a body.
    if (!has_header(request, "expect") && !headers.add("Expect:")) return failure(HttpFailureKind::kOther, "out of memory");
    if (!has_header(request, "content-type") && !headers.add("Content-Type:")) {
      return failure(HttpFailureKind::kOther, "out of memory");
    }

    Transfer t;
    t.max_body = request.max_body_bytes;
    t.head_timeout = request.head_timeout;
    t.body_timeout = request.body_timeout;
    auto total = request.timeout;
    if (request.head_timeout.count() > 0 && request.body_timeout.count() > 0) {
      const auto phases = request.head_timeout + request.body_timeout;
      if (total.count() == 0 || phases < total) total = phases;
    }
    const bool phased = request.head_timeout.count() > 0 || request.body_timeout.count() > 0;

    bool set_ok = true;
    auto set = [&](CURLoption opt, auto value) { set_ok = set_ok && curl_easy_setopt(h, opt, value) == CURLE_OK; };
    set(CURLOPT_CURLU, url.handle);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, request.redirect_schemes.c_str());
    set(CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    if (request.no_proxy) set(CURLOPT_NOPROXY, "*");
    if (phased) {
      set(CURLOPT_XFERINFOFUNCTION, &on_progress);
      set(CURLOPT_XFERINFODATA, static_cast<void*>(&t));
      set(CURLOPT_NOPROGRESS, 0L);
    }
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's CONNECT reply is not the server's
    set(CURLOPT_HTTPHEADER, headers.list);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    if (request.method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET" && request.body.empty()) {
      set(CURLOPT_HTTPGET, 1L);
    } else {
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      set(CURLOPT_POSTFIELDS, request.body.data());
      if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (!set_ok) return failure(HttpFailureKind::kOther, "http client setup failed");

    t.start = Clock::now();
    const CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK) {
      if (!t.head_complete) return failure(HttpFailureKind::kOther, "no reply");
      if (!t.phase_overdue()) return std::move(t.response);  // the body's last bytes came in time
    }
    HttpFailure f = failure(kind_of(rc, t), t.too_large         ? "reply body too large"
                                            : t.phase_timed_out ? "timeout was reached"
                                                                : lower(curl_easy_strerror(rc)));
    if (t.head_complete) {
      t.response.body_complete = false;
      f.head = std::move(t.response);
    }
    return f;
  }

  CURL* take_handle() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }

  // A reset handle keeps its open connections, so the next request to the same server reuses one.
  void give_back(CURL* h) {
    curl_easy_reset(h);
    std::lock_guard lock(mutex_);
    if (idle_.size() < kIdleHandlesKept) {
      idle_.push_back(h);
      return;
    }
    curl_easy_cleanup(h);
  }

  std::mutex mutex_;
  std::vector<CURL*> idle_;
};

}  // namespace

Status http_global_init() {
  static std::once_flag once;
  static CURLcode rc = CURLE_OK;
  std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (rc != CURLE_OK) return make_error("http library init failed");
  return {};
}

Result<std::shared_ptr<HttpTransport>> make_http_transport() {
  if (Status s = http_global_init(); !s) return s.error();
  CURL* first = curl_easy_init();
  if (first == nullptr) return make_error("http client init failed");
  return std::shared_ptr<HttpTransport>(std::make_shared<CurlTransport>(first));
}

}  // namespace kestrum::platform
