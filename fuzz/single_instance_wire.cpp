// The single-instance hand-over: the bytes a second launch sends (working folder, two NULs, the
// arguments joined by NUL) and how the first instance splits them. The input is what a peer on
// the socket could send, up to the listener's 64 KiB.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>

#include "check.hpp"
#include "single_instance.hpp"

using namespace platform::single_instance;

namespace {

bool same(const Handover& a, const Handover& b) { return a.cwd == b.cwd && a.args == b.args; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view raw = fuzz::bytes(data, size);
  if (auto handover = decode(raw)) {
    fuzz::check(raw.find(std::string_view("\0\0", 2)) == handover->cwd.size(), "split at the first pair of NULs");
    fuzz::check(handover->cwd.empty() || handover->cwd.back() != '\0', "a folder never ends in NUL");
    // The wire cannot tell one empty argument from none; decoding never yields the former.
    fuzz::check(handover->args != std::vector<std::string>{""}, "one empty argument reads as none");
    const auto again = decode(encode(handover->cwd, handover->args));
    fuzz::check(again && same(*again, {support::text::lossy_utf8(handover->cwd), handover->args}),
                "a decoded hand-over sent again decodes the same");
  } else {
    fuzz::check(raw.find(std::string_view("\0\0", 2)) == std::string_view::npos, "refused only without a pair of NULs");
  }

  // What a second launch sends: a folder without NUL (getcwd cannot return one) and any arguments.
  FuzzedDataProvider in(data, size);
  std::string cwd = in.ConsumeRandomLengthString(256);
  cwd.erase(std::remove(cwd.begin(), cwd.end(), '\0'), cwd.end());
  std::vector<std::string> args;
  while (in.remaining_bytes() > 0 && args.size() < 64) {
    std::string arg = in.ConsumeRandomLengthString(256);
    arg.erase(std::remove(arg.begin(), arg.end(), '\0'), arg.end());  // argv strings end at NUL
    args.push_back(std::move(arg));
  }
  const auto decoded = decode(encode(cwd, args));
  fuzz::check(decoded.has_value(), "what a launch sends is decoded");
  const std::vector<std::string> expected = args == std::vector<std::string>{""} ? std::vector<std::string>{} : args;
  fuzz::check(same(*decoded, {support::text::lossy_utf8(cwd), expected}), "a hand-over arrives as it was sent");
  return 0;
}
