#include "curl_library.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/http.hpp"

namespace support::http::detail {
namespace {

TEST(CurlLibrary, AFileThatIsNotLibcurlFailsWithASentenceThatNamesIt) {
  struct Case {
    const char* file;
    std::string why;  // what the sentence ends with
  };
  const Case cases[] = {
      {"libvemlo-no-such-curl.so.4", "cannot open shared object file"},
      // A library that loads but has none of libcurl's calls.
      {"libz.so.1", "it has no curl_global_init"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto loaded = load_curl(c.file);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().rfind(std::string("could not load libcurl (") + c.file + "): ", 0), 0u) << loaded.error();
    EXPECT_NE(loaded.error().find(c.why), std::string::npos) << loaded.error();
  }
}

TEST(CurlLibrary, TheProcessLoadsItOnceAndEveryCallGetsTheSameCalls) {
  const auto& first = curl();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(&first, &curl());
  CURL* handle = first->easy_init();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(first->easy_setopt(handle, CURLOPT_URL, "http://127.0.0.1:1/"), CURLE_OK);
  first->easy_cleanup(handle);
}

// A client held in a static made before the library was loaded is destroyed after the library's
// own static would be: its clean-up must still find libcurl. A process of its own, so that nothing
// has loaded the library yet.
TEST(CurlLibraryDeathTest, AClientCleanedUpAtExitStillFindsTheLibrary) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::optional<Client> kept;
        auto built = Client::build();
        if (!built) std::exit(2);
        kept.emplace(std::move(built).value());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace support::http::detail
