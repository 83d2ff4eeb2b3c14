/*
 * Pins the application record, the page grants and the version parser to exact values, so a
 * deliberate change to the configuration has to be made here as well. Most checks read the built
 * record or the grant table directly; the policy and access checks go through the platform's
 * page_policy() and allowed(), which combine several of the record's fields.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace config {
namespace {

TEST(Config, IdentityAndTheConfiguredPanelWindow) {
  auto record = build();
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->product_name, "Vemlo");
  EXPECT_EQ(record->version, "0.2.1");
  EXPECT_EQ(record->identifier, "com.quenlark.vemlo.desktop");
  EXPECT_EQ(record->package.description, "The Vemlo desktop app");
  EXPECT_EQ(record->package.package_name, "vemlo-desktop");
  EXPECT_EQ(record->semver.major, 0u);
  EXPECT_EQ(record->semver.minor, 2u);
  EXPECT_EQ(record->semver.patch, 1u);

  ASSERT_EQ(record->windows.size(), 1u);
  const auto& panel = record->windows[0];
  EXPECT_EQ(panel.label, "panel");
  EXPECT_EQ(panel.url, "panel/index.html");
  EXPECT_EQ(panel.width, 380);
  EXPECT_EQ(panel.height, 170);
  EXPECT_TRUE(panel.create);
  EXPECT_FALSE(panel.visible);
  EXPECT_FALSE(panel.focus);
  EXPECT_FALSE(panel.decorations);
  EXPECT_FALSE(panel.resizable);
  EXPECT_TRUE(panel.skip_taskbar);
  EXPECT_TRUE(panel.accept_first_mouse);
  // panel_window() sets neither of these two, so the checks pin the WindowConfig defaults that the
  // panel takes over.
  EXPECT_FALSE(panel.transparent);
  EXPECT_TRUE(panel.shadow);

  EXPECT_EQ(record->default_icon.width, 32u);
  EXPECT_EQ(record->default_icon.height, 32u);
  // 32 x 32 pixels at four bytes each give 4096.
  EXPECT_EQ(record->default_icon.rgba.size(), 4096u);
}

TEST(Config, ThePolicyIsExactAndCompletedWithTheBuiltScriptsSorted) {
  auto record = build();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->csp.size(), 243u);
  EXPECT_EQ(record->csp,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
            "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:*; "
            "object-src 'none'; base-uri 'self'; form-action 'self'");
  // Must stop here when empty, because front() is called on the list below.
  ASSERT_FALSE(record->script_digests.empty());
  EXPECT_TRUE(std::is_sorted(record->script_digests.begin(), record->script_digests.end()));
  for (const auto& digest : record->script_digests) {
    // A SHA-256 digest is 32 bytes, two more than a multiple of three, so its base64 form ends in
    // exactly one "=".
    EXPECT_TRUE(digest.starts_with("'sha256-") && digest.ends_with("='")) << digest;
  }
  for (const char* page : {"/panel/index.html", "/index.html"}) {
    std::string policy = platform::page_policy(*record, page);
    // Finding the smallest digest straight after 'self' shows that page_policy() extends
    // script-src from the sorted list.
    EXPECT_NE(policy.find("script-src 'self' " + record->script_digests.front()), std::string::npos);
    // Both pages are built without inline scripts, so nothing inline is allowed.
    auto it = std::find_if(record->inline_digests.begin(), record->inline_digests.end(),
                           [&](const auto& entry) { return entry.first == page; });
    ASSERT_NE(it, record->inline_digests.end());
    EXPECT_TRUE(it->second.empty());
  }
  ASSERT_NE(record->assets, nullptr);
  EXPECT_NE(record->assets->find("/panel/index.html"), nullptr);
  EXPECT_NE(record->assets->find("/index.html"), nullptr);
}

TEST(Permissions, GrantsByFamilyAndWindow) {
  auto table = permissions();
  std::set<std::string> names;
  std::map<std::string, int> panel_by_family, chat_by_family;
  int both = 0;
  for (const auto& p : table) {
    // insert() reports false for a name already seen, so an operation split over two rows with
    // different windows fails here.
    EXPECT_TRUE(names.insert(p.operation).second) << "listed twice: " << p.operation;
    std::string family = p.operation.substr(0, p.operation.find(':'));
    bool panel = std::count(p.windows.begin(), p.windows.end(), "panel");
    bool chat = std::count(p.windows.begin(), p.windows.end(), "chat");
    // Adding a bool counts 0 or 1, and the indexing creates an entry even at 0, so a family
    // granted to the chat page alone would still show up in the panel map.
    panel_by_family[family] += panel;
    chat_by_family[family] += chat;
    both += panel && chat;
  }
  // The totals agree: 92 panel grants plus 9 chat grants, minus the 4 shared ones, make 97
  // operations.
  EXPECT_EQ(names.size(), 97u);
  EXPECT_EQ(both, 4);
  EXPECT_EQ(panel_by_family, (std::map<std::string, int>{{"app", 8}, {"event", 4}, {"image", 5}, {"menu", 22},
                                                          {"path", 8}, {"resources", 1}, {"tray", 12},
                                                          {"webview", 4}, {"window", 28}}));
  EXPECT_EQ(chat_by_family["event"], 2);
  EXPECT_EQ(chat_by_family["window"], 7);
  int chat_total = 0;
  for (auto& [family, n] : chat_by_family) chat_total += n;
  // 2 event and 7 window grants already make 9, so no other family may reach the chat page.
  EXPECT_EQ(chat_total, 9);
}

TEST(Permissions, TheChatPageGetsOnlyItsWindowChrome) {
  auto record = build();
  ASSERT_TRUE(record);
  // autostart:enable appears in no grant, so it covers the case of an operation refused to both
  // windows.
  struct Case {
    const char* op;
    bool panel, chat;
  } cases[] = {
      {"event:listen", true, true},           {"event:emit", true, false},
      {"window:title", true, false},          {"window:close", false, true},
      {"window:start_dragging", false, true}, {"window:is_fullscreen", true, true},
      {"app:version", true, false},           {"autostart:enable", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::allowed(*record, c.op, "panel"), c.panel) << c.op;
    EXPECT_EQ(platform::allowed(*record, c.op, "chat"), c.chat) << c.op;
  }
}

TEST(Version, ParsesSemanticVersionsAndRefusesOthers) {
  auto v = parse_version("1.22.333-beta.1+build.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 22u);
  EXPECT_EQ(v->patch, 333u);
  EXPECT_EQ(v->pre, "beta.1");
  EXPECT_EQ(v->build, "build.5");
  // Among these, "01.2.3" fails on the leading zero, "1..3" on an empty middle number, "1.2.3-" on
  // an empty pre-release, and "1" for want of a dot.
  for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1..3", "1.2.3.4", "v1.2.3"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

}  // namespace
}  // namespace config
