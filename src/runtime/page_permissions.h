// Which commands the page may call. The program's own commands run for the embedded page from
// any window; the framework's operations ("plugin:<plug-in>|<command>") need a grant for the
// embedded page and the calling window. Nothing is granted to a page of any other origin.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kendrivel::runtime {

struct CallContext {
  bool local_page = false;  // the caller is the application's own embedded page
  std::string window_label;
};

enum class CommandKind { own, plugin };

struct PermittedCall {
  CommandKind kind;
  std::optional<int> command_scope;  // for granted plug-in operations with a scope
};

// The check made before any command runs. Fails with "Command <name> not allowed by ACL".
Result<PermittedCall> check_command_permission(std::string_view name, const CallContext& context);

// Number of plug-in operations in the grant table.
size_t granted_operation_count();

// The opener's global scope: only "mailto:", "tel:", "http://" and "https://" addresses.
bool opener_url_allowed(std::string_view url);

}  // namespace kendrivel::runtime
