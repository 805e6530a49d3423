// Reading the text a window shows (OCR). One engine per thread: engines are not shared. An engine
// keeps its last reading: the same picture again gives the same text at once, and a changed one
// is read only where its pixels changed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/activity.h"

namespace kestrum::platform {

class TextEngine {
 public:
  virtual ~TextEngine() = default;
  // The largest side the engine takes, when it says.
  virtual std::optional<std::uint32_t> max_image_dimension() const = 0;
  // The text recognised in the pixels, lines separated by line feeds (UTF-8).
  virtual Result<std::string> recognize(const ScreenPixels& pixels) = 0;
};

// The system's engine with English data, or nullptr when there is none (no engine installed, no
// language data). The engine runs on the calling thread only.
std::unique_ptr<TextEngine> create_text_engine();

}  // namespace kestrum::platform
