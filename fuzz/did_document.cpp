// DID documents: where an account's personal data server is found. The endpoint becomes the base
// of every later profile URL, so what comes out must be a bare https server address.
#include "check.hpp"
#include "menubar/profile.hpp"

using namespace vemlo::menubar::atproto;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view raw = fuzz::bytes(data, size);
  // Documents arrive only as valid UTF-8; ill-formed bytes must still be harmless.
  const auto pds = pds_from_doc(raw);
  if (!pds) return 0;

  fuzz::check(pds->rfind("https://", 0) == 0, "the server is https");
  fuzz::check(pds->size() > 8 && pds->back() != '/', "a host, and no trailing slash");
  fuzz::check(pds->find_first_of("?#") == std::string::npos, "no query or fragment");
  const std::string_view rest = std::string_view(*pds).substr(8);
  const std::string_view authority = rest.substr(0, rest.find('/'));
  fuzz::check(!authority.empty() && authority.find('@') == std::string_view::npos, "no user info");
  for (unsigned char c : *pds) fuzz::check(c > 0x20 && c < 0x7f, "printable ASCII only");

  const support::json::Json again{
      {"service", {{{"type", "AtprotoPersonalDataServer"}, {"serviceEndpoint", *pds}}}}};
  fuzz::check(pds_from_doc(support::json::write(again)) == pds, "the endpoint read back is the same");
  return 0;
}
