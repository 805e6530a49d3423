// The browser extension's tab report as the loopback API hands it to the capture loop over
// `tab_channel`. A report with every field empty is the extension's "clear" report: it replaces
// the held tab so no host, path or page text comes from the extension until the next report.
#pragma once

#include <optional>
#include <string>

namespace kestrum::capture {

struct BrowserTab {
  std::optional<std::string> title;
  std::optional<std::string> host;
  std::optional<std::string> path;
  std::optional<std::string> text;  // page text, at most 4000 characters

  friend bool operator==(const BrowserTab&, const BrowserTab&) = default;
};

}  // namespace kestrum::capture
