/*
 * Tests the hash, the lookup and the serving of packed files on small tables made in memory.
 * Fixture compresses the given bodies, searches for a seed that gives each path its own slot and
 * fills an AssetTable; the tests then ask find and serve for paths inside and outside it. The
 * entries point into the fixture's strings, so the fixture must outlive the use of its table.
 */
#include "platform/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// The encoder takes the buffer's capacity in `size` and leaves the written length there, which the
// resize then cuts the string to.
std::string compress(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small table built the way the packer builds it: one bucket, a seed that separates the keys.
struct Fixture {
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> bodies;
  std::vector<Asset> entries;
  std::vector<std::uint32_t> seeds;
  AssetTable table;

  explicit Fixture(std::vector<std::pair<std::string, std::string>> given, bool corrupt_last = false)
      : files(std::move(given)) {
    // All bodies are in place before an entry takes a pointer to one: a growing vector moves its
    // strings, and the bytes of short ones move with them.
    for (auto& [path, body] : files) bodies.push_back(compress(body));
    if (corrupt_last) bodies.back() = "not brotli at all";
    // The search has no upper limit, so the paths must differ: two equal ones share a slot under
    // every seed and it would never end.
    for (std::uint32_t seed = 1;; ++seed) {
      std::vector<int> slot_of(files.size(), -1);
      std::vector<bool> used(files.size(), false);
      bool ok = true;
      for (size_t i = 0; i < files.size() && ok; ++i) {
        auto slot = asset_hash(seed, files[i].first) % files.size();
        // A taken slot ends the inner loop, and the next seed starts again with fresh tables.
        ok = !used[slot];
        used[slot] = true;
        slot_of[i] = int(slot);
      }
      if (!ok) continue;
      entries.resize(files.size());
      for (size_t i = 0; i < files.size(); ++i) {
        bool html = files[i].first.ends_with(".html");
        entries[slot_of[i]] = Asset{files[i].first, html ? "text/html; charset=utf-8" : "text/javascript; charset=utf-8",
                                    reinterpret_cast<const unsigned char*>(bodies[i].data()), bodies[i].size()};
      }
      // One seed means one bucket: any hash modulo 1 is 0, so find uses this seed for every path.
      seeds = {seed};
      break;
    }
    table = AssetTable{entries, seeds, {}};
  }
};

// The packer computes the same function in JavaScript; these values pin both sides.
TEST(AssetHash, KnownValues) {
  // With no bytes and seed 0, only the finaliser changes the start value, so this pins it apart
  // from the byte loop.
  EXPECT_EQ(asset_hash(0, ""), 0xAB3E7C0Bu);
  EXPECT_EQ(asset_hash(0, "/index.html"), 0x1F835CC5u);
  EXPECT_NE(asset_hash(7, "a"), asset_hash(0, "a"));
}

TEST(AssetHash, SeedsSeparateTwoKeysInATableOfTwo) {
  // Plain FNV-1a cannot: both keys' low bits flip together with the seed.
  int separated = 0;
  // The two paths are separated when their hashes differ modulo 2. An even spread would do that
  // for about 32 of the 64 seeds, so the bound of 8 leaves a wide margin while still catching a
  // hash that hardly reacts to the seed.
  for (std::uint32_t seed = 1; seed <= 64; ++seed) {
    separated += asset_hash(seed, "/panel/index.html") % 2 != asset_hash(seed, "/a.js") % 2;
  }
  EXPECT_GT(separated, 8);
}

TEST(Assets, FindsEveryKeyAndNothingElse) {
  Fixture f({{"/index.html", "<p>chat</p>"}, {"/panel/index.html", "<p>panel</p>"}, {"/_app/boot.js", "go()"}});
  for (const char* path : {"/index.html", "/panel/index.html", "/_app/boot.js"}) {
    const Asset* found = f.table.find(path);
    ASSERT_NE(found, nullptr) << path;
    EXPECT_EQ(found->path, path);
  }
  // Near misses: a missing last letter, another case, an empty path. Each hashes to an occupied
  // slot, so only the comparison of the full path can turn it away.
  for (const char* path : {"/", "/chat/abc", "/panel/index.htm", "", "/INDEX.HTML"}) {
    EXPECT_EQ(f.table.find(path), nullptr) << path;
  }
}

// The served path is the entry's own, so "/chat/abc-123" reports "/index.html" and is marked as
// HTML, while the script keeps its path and isn't.
TEST(Assets, ServesDecompressedBodiesAndFallsBackToTheChatIndex) {
  Fixture f({{"/index.html", "<p>chat</p>"}, {"/panel/index.html", "<p>panel</p>"}, {"/_app/boot.js", "go()"}});
  struct Case {
    const char* path;
    const char* served;
    const char* body;
    bool html;
  } cases[] = {
      {"/panel/index.html", "/panel/index.html", "<p>panel</p>", true},
      {"/_app/boot.js", "/_app/boot.js", "go()", false},
      {"/chat/abc-123", "/index.html", "<p>chat</p>", true},
      {"/", "/index.html", "<p>chat</p>", true},
  };
  for (const auto& c : cases) {
    auto served = serve(f.table, c.path);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->path, c.served) << c.path;
    EXPECT_EQ(served->body, c.body) << c.path;
    EXPECT_EQ(served->html, c.html) << c.path;
  }
}

TEST(Assets, ServesNothingWithoutAnIndexOrWithABrokenBody) {
  // A missing index matters only to paths without an entry, so "/a.js" is still served.
  Fixture no_index({{"/panel/index.html", "<p>panel</p>"}, {"/a.js", "a"}});
  EXPECT_FALSE(serve(no_index.table, "/chat/1"));
  EXPECT_TRUE(serve(no_index.table, "/a.js"));

  // "/b.js" has an entry whose body can't be decoded. The index is a fallback for unknown paths
  // only, so the result is nothing rather than the chat page.
  Fixture broken({{"/index.html", "<p>chat</p>"}, {"/b.js", "b"}}, /*corrupt_last=*/true);
  EXPECT_FALSE(serve(broken.table, "/b.js"));
  EXPECT_TRUE(serve(broken.table, "/index.html"));

  // With no entries or seeds, find has to return before its modulo, which would divide by zero.
  AssetTable empty{};
  EXPECT_EQ(empty.find("/index.html"), nullptr);
  EXPECT_FALSE(serve(empty, "/index.html"));
}

TEST(Assets, BodiesLargerThanOneDecodeBufferComeOutWhole) {
  std::string big;
  // At least 300000 bytes need five or more rounds of the 65536-byte buffer, since four hold
  // 262144. The numbered lines make a lost, repeated or swapped piece show up in the comparison.
  for (int i = 0; big.size() < 300000; ++i) big += "line " + std::to_string(i) + "\n";
  Fixture f({{"/index.html", big}});
  auto served = serve(f.table, "/index.html");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->body, big);
}

}  // namespace
}  // namespace platform
