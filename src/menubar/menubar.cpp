#include "menubar/menubar.hpp"

#include "menubar/account.hpp"
#include "menubar/atproto.hpp"
#include "menubar/awake.hpp"
#include "menubar/daemon.hpp"
#include "menubar/inference.hpp"
#include "menubar/panel.hpp"
#include "menubar/remote.hpp"
#include "menubar/sessions.hpp"
#include "menubar/tray.hpp"

namespace vemlo::menubar {

void register_holders(const platform::App& app) {
  app.manage(std::make_shared<inference::Inference>());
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
