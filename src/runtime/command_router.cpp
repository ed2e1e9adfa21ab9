/*
 * Routes a named command from a window to whatever carries it out, and registers the built-in
 * plugin operations. Each call first passes the permission check, which also tells whether the
 * command goes to the command invoker or to a handler in the plugin table. The result, good or
 * bad, travels through the reply callback and not through a return value. The core handlers
 * registered here do their work and reply before they return; they share the helpers that check
 * arguments and turn failures into errors.
 */
#include "runtime/command_router.h"

#include <filesystem>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "runtime/app_config.h"
#include "platform/autostart.h"
#include "platform/opener.h"
#include "platform/process_restart.h"
#include "platform/user_folders.h"
#include "util/expected_macros.h"

namespace kendrivel::runtime {
namespace {

// The framework's numbers of the base folders the page asks for.
constexpr int kDocumentDirectory = 6;
constexpr int kDownloadDirectory = 7;
constexpr int kResourceDirectory = 11;
constexpr int kDesktopDirectory = 18;

// The numbers come from the page, so one outside these four is an ordinary argument error.
Result<std::filesystem::path> base_directory(int directory) {
  switch (directory) {
    case kDocumentDirectory:
      return platform::user_folder(platform::UserFolder::kDocuments);
    case kDownloadDirectory:
      return platform::user_folder(platform::UserFolder::kDownloads);
    case kDesktopDirectory:
      return platform::user_folder(platform::UserFolder::kDesktop);
    case kResourceDirectory:
      return platform::resource_folder();
    default:
      return fail(ErrorCode::kInvalidArgument, "Unsupported base directory {}", directory);
  }
}

// `plugin:path|resolve_directory` {directory, path?}: the base folder, with the relative path
// (which may not climb out of it) joined on.
Result<std::string> resolve_directory(const Json& arguments) {
  // The order matters: the key must be known to exist before the const lookup reads it. Only an
  // integer passes, so 6.5 or the string "6" is refused.
  if (!arguments.is_object() || !arguments.contains("directory") ||
      !arguments["directory"].is_number_integer()) {
    return fail(ErrorCode::kInvalidArgument,
                "invalid args `directory` for command `resolve_directory`: expected a number");
  }
  ASSIGN_OR_RETURN(std::filesystem::path folder, base_directory(arguments["directory"].get<int>()));
  // A path that is absent or not a string is ignored, and the plain base folder is the answer.
  if (arguments.contains("path") && arguments["path"].is_string()) {
    const std::filesystem::path relative(arguments["path"].get<std::string>());
    for (const auto& part : relative) {
      // An absolute path must be refused because joining it would replace the base folder
      // altogether. Any ".." is refused wherever it stands, so "a/../b" fails although it would
      // end up inside.
      if (relative.is_absolute() || part == "..") {
        return fail(ErrorCode::kInvalidArgument, "Path is not inside the base directory: {}",
                    relative.string());
      }
    }
    folder /= relative;
  }
  // The joined path is not tested for existence.
  return folder.string();
}

}  // namespace

CommandRouter::CommandRouter(commands::CommandInvoker& commands) : commands_(commands) {}

// Adding a key a second time replaces the earlier handler.
void CommandRouter::add_plugin(std::string key, PluginHandler handler) {
  MutexLock lock(mutex_);
  plugins_[std::move(key)] = std::move(handler);
}

void CommandRouter::route(std::string_view name, Json arguments, const CallContext& context,
                          commands::ReplyCallback done) {
  // The check comes before any lookup, so a refused name is answered the same whether or not a
  // handler is registered for it.
  auto permitted = check_command_permission(name, context);
  if (!permitted) {
    spdlog::warn("invoke: refused {} from window {}", name, context.window_label);
    done(std::unexpected(std::move(permitted.error())));
    return;
  }
  if (permitted->kind == CommandKind::own) {
    commands_.invoke(name, std::move(arguments), std::move(done));
    return;
  }
  // The handler is copied out under the lock and called after its release. A slow handler then
  // does not hold up other calls, and one that calls add_plugin does not wait on a lock its own
  // thread holds.
  PluginHandler handler;
  {
    MutexLock lock(mutex_);
    if (auto it = plugins_.find(std::string(name)); it != plugins_.end()) handler = it->second;
  }
  // A command can be permitted without having a registered handler; the caller still gets a reply.
  if (!handler) {
    done(fail(ErrorCode::kNotFound, "Command {} not found", name));
    return;
  }
  handler(arguments, std::move(done));
}

namespace {

// The `url` argument of the opener and share operations.
Result<std::string> url_argument(const Json& arguments, std::string_view operation) {
  if (!arguments.is_object() || !arguments.contains("url") || !arguments["url"].is_string()) {
    return fail(ErrorCode::kInvalidArgument, "invalid args `url` for command `{}`: expected a string",
                operation);
  }
  return arguments["url"].get<std::string>();
}

Result<Json> open_url(const Json& arguments) {
  ASSIGN_OR_RETURN(const std::string url, url_argument(arguments, "open_url"));
  // Tested before the platform is asked, so an address outside the allowed set is never handed to
  // the desktop.
  if (!opener_url_allowed(url)) {
    return fail(ErrorCode::kPermissionDenied, "Not allowed to open url {}", url);
  }
  RETURN_IF_ERROR(platform::open_uri(url));
  return Json(nullptr);
}

Result<Json> share_file(const Json& arguments) {
  // The `url` argument is used here as a plain file path, not parsed as an address.
  ASSIGN_OR_RETURN(const std::filesystem::path file, url_argument(arguments, "share_file"));
  std::error_code ec;
  // The overload with an error code does not throw; a path that cannot be examined counts as not
  // regular. A relative path, a folder and a missing file all get the same "File not found".
  if (!file.is_absolute() || !std::filesystem::is_regular_file(file, ec)) {
    return fail(ErrorCode::kNotFound, "File not found: {}", file.string());
  }
  RETURN_IF_ERROR(platform::share_file(file));
  return Json(nullptr);
}

}  // namespace

void add_core_plugins(CommandRouter& router) {
  // The handlers below capture this by reference, which holds because app_config returns a static
  // object that outlives the call.
  const AppConfig& config = app_config();
  router.add_plugin("plugin:app|name", [&config](const Json&, commands::ReplyCallback done) {
    done(Json(config.product_name));
  });
  router.add_plugin("plugin:app|version", [&config](const Json&, commands::ReplyCallback done) {
    done(Json(config.version.text()));
  });
  router.add_plugin("plugin:app|identifier", [&config](const Json&, commands::ReplyCallback done) {
    done(Json(config.identifier));
  });
  router.add_plugin("plugin:opener|open_url", [](const Json& arguments,
                                                 commands::ReplyCallback done) {
    done(open_url(arguments));
  });
  // The page's share: `url` is the local file that resolve_share_path made ready.
  router.add_plugin("plugin:sharekit|share_file", [](const Json& arguments,
                                                     commands::ReplyCallback done) {
    done(share_file(arguments));
  });
  // Start at login: the XDG autostart entry of the running executable.
  router.add_plugin("plugin:autostart|is_enabled", [](const Json&, commands::ReplyCallback done) {
    auto enabled = platform::autostart_enabled();
    // The callback takes the error and the return ends the handler, so done is not called a second
    // time below.
    if (!enabled) return done(std::unexpected(std::move(enabled.error())));
    done(Json(*enabled));
  });
  router.add_plugin("plugin:autostart|enable", [](const Json&, commands::ReplyCallback done) {
    // Looked up at the moment of enabling, so the entry names the executable that is running now;
    // if it cannot be determined, no entry is written.
    auto executable = platform::running_executable();
    if (!executable) return done(std::unexpected(std::move(executable.error())));
    auto enabled = platform::enable_autostart(*executable);
    if (!enabled) return done(std::unexpected(std::move(enabled.error())));
    // Operations with nothing to report answer null, which tells the page of success without a
    // value.
    done(Json(nullptr));
  });
  router.add_plugin("plugin:autostart|disable", [](const Json&, commands::ReplyCallback done) {
    auto disabled = platform::disable_autostart();
    if (!disabled) return done(std::unexpected(std::move(disabled.error())));
    done(Json(nullptr));
  });
  router.add_plugin("plugin:path|resolve_directory", [](const Json& arguments,
                                                        commands::ReplyCallback done) {
    auto resolved = resolve_directory(arguments);
    // The error is passed on unchanged, so the page sees the message written by the argument check
    // or the folder lookup.
    if (!resolved) {
      done(std::unexpected(std::move(resolved.error())));
      return;
    }
    done(Json(std::move(*resolved)));
  });
}

}  // namespace kendrivel::runtime

