/*
 * Forwards each window operation to the Shell together with the window's label and returns the
 * shell's answer unchanged. A Window caches nothing about the native window: it holds only the
 * label and a shared_ptr that keeps the Shell alive.
 */
#include "platform/window.hpp"

#include "platform/shell.hpp"

namespace platform {

Window::Window(std::shared_ptr<Shell> shell, std::string label) : shell_(std::move(shell)), label_(std::move(label)) {}

support::Status Window::show() const { return shell_->show(label_); }
support::Status Window::hide() const { return shell_->hide(label_); }
support::Status Window::unminimize() const { return shell_->unminimize(label_); }
support::Status Window::set_focus() const { return shell_->set_focus(label_); }
support::Status Window::close() const { return shell_->close(label_); }
bool Window::is_visible() const { return shell_->is_visible(label_); }
support::Status Window::eval(const std::string& script) const { return shell_->eval(label_, script); }

}  // namespace platform
