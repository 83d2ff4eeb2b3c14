// The app on the fake backend with its hidden panel, as start-up leaves it: the ground the chat
// window's suites stand on.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fake_shell.hpp"
#include "platform/builder.hpp"

namespace vemlo::testing {

class AppWithPanel : public ::testing::Test {
 protected:
  AppWithPanel() {
    std::string program = "vemlo-desktop";
    char* argv[] = {program.data()};
    platform::Builder builder(1, argv, platform::Environment::of({{"HOME", "/home/tester"}}));
    platform::AppConfig config;
    config.product_name = "Vemlo";
    config.identifier = "com.quenlark.vemlo.desktop";
    auto built = builder.build(config);
    EXPECT_TRUE(built);
    app_ = *built;
    shell().adopt_main_thread();
    (void)app_->create_window(platform::WindowConfig{.label = "panel", .url = "panel/index.html", .visible = false});
  }
  ~AppWithPanel() override { shell().discard_pending(); }

  platform::fake::FakeShell& shell() { return platform::fake::of(*app_); }
  const platform::App& app() { return *app_; }

  std::optional<platform::App> app_;
};

}  // namespace vemlo::testing
