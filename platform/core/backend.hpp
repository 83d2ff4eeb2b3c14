// The services a backend provides, made by the backend linked into the program (gtk or fake).
#pragma once

#include <memory>

#include "host.hpp"
#include "platform/desktop.hpp"
#include "platform/panel_window.hpp"
#include "platform/power.hpp"
#include "platform/screens.hpp"
#include "platform/shell.hpp"
#include "platform/status_item.hpp"
#include "support/result.hpp"

namespace platform {

struct Backend {
  std::shared_ptr<Shell> shell;
  std::shared_ptr<Screens> screens;
  std::shared_ptr<Power> power;
  std::shared_ptr<Desktop> desktop;
  std::shared_ptr<StatusItem> status_item;
  std::shared_ptr<PanelConverter> panels;
};

// Fails when the toolkit cannot start (no display, for instance).
support::Result<Backend> make_backend(Host& host);

}  // namespace platform
