#include "runtime/command_router.h"

#include <filesystem>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "runtime/app_config.h"
#include "platform/opener.h"

namespace kendrivel::runtime {

CommandRouter::CommandRouter(commands::CommandInvoker& commands) : commands_(commands) {}

void CommandRouter::add_plugin(std::string key, PluginHandler handler) {
  std::lock_guard lock(mutex_);
  plugins_[std::move(key)] = std::move(handler);
}

void CommandRouter::route(std::string_view name, Json arguments, const CallContext& context,
                          commands::ReplyCallback done) {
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
  PluginHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (auto it = plugins_.find(std::string(name)); it != plugins_.end()) handler = it->second;
  }
  if (!handler) {
    done(fail(ErrorCode::kNotFound, "Command {} not found", name));
    return;
  }
  handler(arguments, std::move(done));
}

void add_core_plugins(CommandRouter& router) {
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
    if (!arguments.is_object() || !arguments.contains("url") || !arguments["url"].is_string()) {
      done(fail(ErrorCode::kInvalidArgument,
                "invalid args `url` for command `open_url`: expected a string"));
      return;
    }
    const std::string url = arguments["url"].get<std::string>();
    if (!opener_url_allowed(url)) {
      done(fail(ErrorCode::kPermissionDenied, "Not allowed to open url {}", url));
      return;
    }
    if (auto opened = platform::open_uri(url); !opened) {
      done(std::unexpected(std::move(opened.error())));
      return;
    }
    done(Json(nullptr));
  });
  // The page's share: `url` is the local file that resolve_share_path made ready.
  router.add_plugin("plugin:sharekit|share_file", [](const Json& arguments,
                                                     commands::ReplyCallback done) {
    if (!arguments.is_object() || !arguments.contains("url") || !arguments["url"].is_string()) {
      done(fail(ErrorCode::kInvalidArgument,
                "invalid args `url` for command `share_file`: expected a string"));
      return;
    }
    const std::filesystem::path file = arguments["url"].get<std::string>();
    std::error_code ec;
    if (!file.is_absolute() || !std::filesystem::is_regular_file(file, ec)) {
      done(fail(ErrorCode::kNotFound, "File not found: {}", file.string()));
      return;
    }
    if (auto shared = platform::share_file(file); !shared) {
      done(std::unexpected(std::move(shared.error())));
      return;
    }
    done(Json(nullptr));
  });
}

}  // namespace kendrivel::runtime
