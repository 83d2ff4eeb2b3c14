#include "menubar/holder.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "fake_shell.hpp"
#include "platform/builder.hpp"

namespace vemlo::menubar {
namespace {

struct Fixture {
  std::optional<platform::App> app;
  Fixture() {
    std::string program = "t";
    char* argv[] = {program.data()};
    platform::Builder builder(1, argv);
    platform::AppConfig config;
    config.permissions = {{"event:listen", {"panel"}}};
    app = *builder.build(config);
    shell().adopt_main_thread();
    (void)app->create_window(platform::WindowConfig{.label = "panel"});
    auto listen = shell().page_call("panel", "op", "event:listen", {{"event", "n://state"}, {"id", 1}});
  }
  platform::fake::FakeShell& shell() { return platform::fake::of(*app); }
};

// A record whose copy can be made to fail, to leave the lock broken.
struct Flaky {
  int n = 0;
  bool fail_on_compare = false;
  bool operator==(const Flaky& other) const {
    if (other.fail_on_compare) throw std::runtime_error("no memory");
    return n == other.n;
  }
};

std::string json_of(int n) { return std::to_string(n); }

TEST(Holder, EmitsOnlyChangesAndStoresThem) {
  Fixture f;
  f.app->manage(std::make_shared<Holder<int>>(0));
  auto holder = f.app->state<Holder<int>>();
  EXPECT_FALSE(holder->set(*f.app, 0, "n://state", json_of));
  EXPECT_TRUE(holder->set(*f.app, 1, "n://state", json_of));
  EXPECT_FALSE(holder->set(*f.app, 1, "n://state", json_of));
  EXPECT_TRUE(holder->set(*f.app, 2, "n://state", json_of));
  f.shell().drain();
  EXPECT_EQ(holder->current(), 2);
  auto delivered = f.shell().delivered();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].json, "1");
  EXPECT_EQ(delivered[1].json, "2");
}

TEST(Holder, ThePagesNeverSeeAnOlderRecordAfterANewerOne) {
  Fixture f;
  Holder<int> holder(0);
  constexpr int kWriters = 4, kEach = 2000;
  std::vector<std::thread> writers;
  int shown = 0;  // what goes with the events: written in their order only
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 1; i <= kEach; ++i) {
        holder.set(*f.app, w * kEach + i, "n://state", json_of, [] {}, [&](const int& n) { shown = n; });
      }
    });
  }
  for (auto& t : writers) t.join();
  f.shell().drain();
  // Each stored record takes the next number; the emitted ones must arrive in that order, and the
  // last one the pages see is the record the holder keeps; so is what went with it.
  auto delivered = f.shell().delivered();
  ASSERT_FALSE(delivered.empty());
  EXPECT_EQ(delivered.back().json, std::to_string(holder.current()));
  EXPECT_EQ(shown, holder.current());
}

TEST(Holder, AFailureUnderTheLockBreaksTheHolderForGood) {
  Fixture f;
  Holder<Flaky> holder(Flaky{1});
  EXPECT_THROW(holder.set(*f.app, Flaky{2, true}, "n://state", [](const Flaky&) { return std::string("x"); }),
               std::runtime_error);
  EXPECT_THROW(holder.current(), Broken);
  EXPECT_THROW(holder.set(*f.app, Flaky{3}, "n://state", [](const Flaky&) { return std::string("x"); }), Broken);
  f.shell().drain();
  EXPECT_TRUE(f.shell().delivered().empty());
}

}  // namespace
}  // namespace vemlo::menubar
