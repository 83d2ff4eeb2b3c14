#include "menubar/menubar.hpp"

#include "menubar/account.hpp"
#include "menubar/atproto.hpp"
#include "menubar/awake.hpp"
#include "menubar/inference.hpp"
#include "menubar/panel.hpp"
#include "menubar/remote.hpp"
#include "menubar/sessions.hpp"
#include "menubar/tray.hpp"
#include "menubar/watch.hpp"

namespace vemlo::menubar {

void register_holders(const platform::App& app) {
  // The status item looks live exactly while the inference server is on.
  app.manage(std::make_shared<inference::Inference>(
      [](const platform::App& app, inference::Power power) { tray::set_live(app, power == inference::Power::On); }));
  app.manage(std::make_shared<account::Account>());
  app.manage(std::make_shared<atproto::Atproto>());
  app.manage(std::make_shared<sessions::Sessions>());
  app.manage(std::make_shared<remote::Remote>());
}

support::Status init(const platform::App& app) {
  if (auto made = panel::init(app); !made) return made;
  if (auto made = tray::init(app); !made) return made;
  // The holders exist before the watch loop first writes to them.
  register_holders(app);
  awake::init(app);
  daemon::init(app);
  panel::warm_up(app);
  return {};
}

}  // namespace vemlo::menubar
