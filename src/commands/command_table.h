// The fixed table of every command the interface can call: its name, its arguments (key, type,
// optional) in reading order, the managed state it uses, whether it runs on the calling thread,
// and the wrapper that reads the arguments, runs the body and shapes the reply.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_state.h"
#include "commands/command_invoker.h"

namespace kendrivel::commands {

enum class CommandMode { kSync, kAsync };

struct ArgumentSpec {
  std::string_view key;
  std::string type;  // "uint64", "list of text", "SortColumn", ...
  bool optional = false;
};

struct CommandSpec {
  std::string_view name;
  CommandMode mode = CommandMode::kAsync;
  std::vector<ArgumentSpec> arguments;
  std::vector<std::string_view> state;  // keys of the state parameters ("db", "app", ...)
  bool implemented = false;  // false: the arguments are read, then the call fails as not built yet
  // Reads the arguments in order (the first refusal is the reply), checks the state, runs the
  // body and gives its reply.
  std::function<CommandReply(const AppState&, const Json& arguments)> run;
};

// Every command, ordered by name.
std::span<const CommandSpec> command_table();

// Exact, case-sensitive match; nullptr for a name that is no command.
const CommandSpec* find_command(std::string_view name);

}  // namespace kendrivel::commands
