#include "programs.hpp"

namespace vemlo {

support::Status open_url(const platform::App& app, const std::string& url) { return app.desktop().open_url(url); }

}  // namespace vemlo
