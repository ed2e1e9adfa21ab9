// Where every call of the page goes first, whichever way it came (web view or test bridge):
// the permission check, then the framework operation the host offers under that name, or the
// program's own command through the dispatcher.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>

#include "commands/command_invoker.h"
#include "runtime/page_permissions.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace kendrivel::runtime {

using PluginHandler = std::function<void(const Json& arguments, commands::ReplyCallback done)>;

class CommandRouter {
 public:
  explicit CommandRouter(commands::CommandInvoker& commands);

  // Registers the operation "plugin:<plugin>|<command>"; a later registration replaces it.
  void add_plugin(std::string key, PluginHandler handler);

  // Answers exactly once: a refusal, the operation's reply or the command's reply.
  void route(std::string_view name, Json arguments, const CallContext& context,
             commands::ReplyCallback done);

 private:
  commands::CommandInvoker& commands_;
  Mutex mutex_;  // guards plugins_
  std::unordered_map<std::string, PluginHandler> plugins_ GUARDED_BY(mutex_);
};

// The operations that need nothing but the built-in configuration and the system:
// app name, version and identifier, opener|open_url within its scope, the user's folders
// and the resource folder for path|resolve_directory, and autostart (start at login).
void add_core_plugins(CommandRouter& router);

}  // namespace kendrivel::runtime
