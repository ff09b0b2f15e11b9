/*
 * Turns a page request into a command call: dispatch_to_commands wraps the shell as the host,
 * parses the argument text, wraps the reply handle so that the handler can answer through it, and
 * returns whatever invoke_handler reports.
 */
#include "brindle/shell/command_bridge.hpp"

#include "brindle/commands/dispatcher.hpp"
#include "brindle/shell/state_setup.hpp"

namespace brindle::app {

namespace {

class PageCommandReply final : public CommandReply {
 public:
  explicit PageCommandReply(ReplyHandle reply) : reply_(std::move(reply)) {}
  void resolve(std::string result_json) override { reply_->resolve(std::move(result_json)); }
  void reject(std::string error_text) override { reply_->reject(std::move(error_text)); }

 private:
  ReplyHandle reply_;
};

class ShellCommandHost final : public CommandHost {
 public:
  explicit ShellCommandHost(Shell& shell) : shell_(shell) {}
  std::shared_ptr<AppState> managed_state() override { return shell_.state<AppState>(); }
  std::shared_ptr<AppHandle> app_handle() override { return std::make_shared<ShellAppHandle>(shell_); }
  std::string package_version() override { return shell_.context().version; }

 private:
  Shell& shell_;
};

}  // namespace

bool dispatch_to_commands(Shell& shell, PageRequest request) {
  // The host lives on this stack frame and borrows the shell, so it is valid only until
  // invoke_handler returns; the reply has shared ownership and can outlive it.
  ShellCommandHost host(shell);
  CommandRequest call{std::move(request.name), parse_command_args(request.args_json),
                      std::make_shared<PageCommandReply>(std::move(request.reply))};
  return invoke_handler(host, std::move(call));
}

}  // namespace brindle::app
