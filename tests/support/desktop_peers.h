// Test helpers for the desktop peers of opening and revealing files: a default application
// that records what it was asked to open, installed under private XDG folders, and a stand-in
// file manager on a private session bus.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace kendrivel::testing {

// A handler ".desktop" file under <data_home>/applications for the MIME types, made their
// default in <config_home>/mimeapps.list; every launch appends its argument to `record`, one a
// line. The environment of a process that should find it: env(). `argument` is the desktop
// entry's field code: "%f" records local paths, "%u" addresses (for x-scheme-handler/... types).
class RecordingHandler {
 public:
  RecordingHandler(const std::filesystem::path& home, const std::vector<std::string>& mime_types,
                   const std::string& argument = "%f");

  // XDG_DATA_HOME, XDG_CONFIG_HOME, and XDG_DATA_DIRS with only the system's MIME database.
  ChildProcess::Env env() const;
  // Sets the same variables in this process (before its first use of GIO).
  void export_env() const;

  // The recorded arguments once there are at least `count`, waiting up to the timeout.
  std::vector<std::string> wait_for(size_t count, std::chrono::milliseconds timeout) const;
  std::vector<std::string> recorded() const;

 private:
  std::filesystem::path data_home_;
  std::filesystem::path config_home_;
  std::filesystem::path mime_dir_;
  std::filesystem::path record_;
};

// A python3 script run under dbus-run-session as the one service of a private session bus, or,
// given `bus`, as one more service on that bus (another peer's, so that one bus serves both).
// The script prints "<bus address> <pid>" once it is ready and ends on SIGTERM, which ends a bus
// of its own.
class SessionBusService {
 public:
  SessionBusService(const std::filesystem::path& script, std::vector<std::string> arguments,
                    const std::optional<std::string>& bus = std::nullopt);
  ~SessionBusService();
  SessionBusService(const SessionBusService&) = delete;
  SessionBusService& operator=(const SessionBusService&) = delete;

  const std::string& address() const { return address_; }

 private:
  std::optional<ChildProcess> session_;
  std::string address_;
  pid_t service_pid_ = -1;
};

// dbus-run-session running a stand-in file manager (python3 with dbus and gi): it owns
// org.freedesktop.FileManager1 (unless with_name is false: a bus where no file manager answers)
// and records the URIs of ShowItems calls in `record`, each before it answers. Stopped through
// the service, which ends the bus with it. Given `bus`, it joins that bus instead (another
// peer's, such as the keyring's, so that the app reaches both on one bus).
class FileManagerBus {
 public:
  FileManagerBus(const std::filesystem::path& record, bool with_name = true,
                 const std::optional<std::string>& bus = std::nullopt);
  FileManagerBus(const FileManagerBus&) = delete;
  FileManagerBus& operator=(const FileManagerBus&) = delete;

  const std::string& address() const { return service_->address(); }
  // The URIs of the ShowItems calls so far, in order.
  std::vector<std::string> shown() const;

 private:
  std::filesystem::path record_;
  std::optional<SessionBusService> service_;
};

// A stand-in of the freedesktop settings portal (python3-dbus) on a private session bus:
// org.freedesktop.portal.Settings answering org.freedesktop.appearance color-scheme (1 dark,
// 2 light, 0 no preference), which set_color_scheme changes with the SettingChanged signal the
// portal sends.
class SettingsPortalBus {
 public:
  SettingsPortalBus(const std::filesystem::path& folder, uint32_t color_scheme);
  SettingsPortalBus(const SettingsPortalBus&) = delete;
  SettingsPortalBus& operator=(const SettingsPortalBus&) = delete;

  const std::string& address() const { return service_->address(); }
  void set_color_scheme(uint32_t color_scheme) const;

 private:
  std::optional<SessionBusService> service_;
};

// The local path a file:// URI names (percent escapes decoded), or the URI when it is not one.
std::string path_of_file_uri(const std::string& uri);

}  // namespace kendrivel::testing
