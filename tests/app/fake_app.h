// An application over the in-memory backend, for tests without a display.
#pragma once

#include <memory>

#include "app/desktop_app.h"
#include "platform/fakes/desktop/fake_desktop.h"

namespace kestrum::test {

struct FakeApp {
  platform::desktop::FakeBackend* backend;
  std::unique_ptr<app::DesktopApp> app;

  FakeApp() {
    auto b = std::make_unique<platform::desktop::FakeBackend>();
    backend = b.get();
    app = std::make_unique<app::DesktopApp>(std::move(b), app::generate_context(app::EMBEDDED_ASSETS), 2);
  }
};

}  // namespace kestrum::test
