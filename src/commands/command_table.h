// The fixed table of every command the interface can call: its name, its arguments (key, type,
// optional) in reading order, the managed state it uses, where it runs, and the wrapper that
// reads the arguments, runs the body and shapes the reply.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_state.h"
#include "commands/command_invoker.h"

namespace kendrivel::commands {

// Where a command runs: on the calling thread (kSync), on the dispatcher's workers (kAsync), or
// on the dispatcher's lane of short reads (kShortRead). A short read is a read of a small table
// that the catalogue answers from an index (tags, color labels, scopes, sources, one setting);
// it has a lane of its own so that it never queues behind long listings.
enum class CommandMode { kSync, kAsync, kShortRead };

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
  // Reads the arguments in order (the first refusal is the reply), checks the state, runs the
  // body and gives its reply.
  std::function<CommandReply(const AppState&, const Json& arguments)> run;
};

// Every command, ordered by name.
std::span<const CommandSpec> command_table();

// Exact, case-sensitive match; nullptr for a name that is no command.
const CommandSpec* find_command(std::string_view name);

}  // namespace kendrivel::commands
