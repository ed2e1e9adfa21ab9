/*
 * Sets up the programs that the app meets on a desktop, each recording or answering in a way a
 * test can check. RecordingHandler writes a desktop entry and a shell script into private folders
 * and reads back the file the script appends to. The two bus classes write a Python service to
 * disk and hand it to SessionBusService, which starts it, reads the bus address and process id it
 * prints, and ends it again. A process under test reaches them through the environment: the
 * variables of env() for the handler, the address() of a bus for the services.
 */
#include "support/desktop_peers.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

namespace kendrivel::testing {
namespace {

namespace fs = std::filesystem;

// The ready line is printed only after the object is exported and the SIGTERM handler is set, so a
// caller that has read it can call or end the service at once. ShowItems closes the record file
// before it returns, so the lines are on file by the time the caller has its answer.
constexpr const char* kFileManagerService =
    R"py(# A stand-in file manager for tests, run under dbus-run-session: owns
# org.freedesktop.FileManager1 on that private session bus (unless started with --no-name) and
# appends the URI of every item of a ShowItems call to the record file, one a line, before it
# answers. Prints "<bus address> <pid>" once it is ready; SIGTERM ends it, and with it the bus.
import os
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = "org.freedesktop.FileManager1"


class FileManager(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, "/org/freedesktop/FileManager1")
        self.record = record

    @dbus.service.method(INTERFACE, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        with open(self.record, "a", encoding="utf-8") as out:
            for uri in uris:
                out.write(uri + "\n")


def main():
    record = sys.argv[1]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    if "--no-name" not in sys.argv:
        name = dbus.service.BusName(INTERFACE, bus)  # noqa: F841 (kept while the loop runs)
        FileManager(bus, record)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    print(os.environ["DBUS_SESSION_BUS_ADDRESS"], os.getpid(), flush=True)
    loop.run()


main()
)py";

// ReadOne answers the bare value, Read the same value inside one more variant. SetColorScheme
// stores the new scheme before it signals, so a client that reads again on the signal gets the new
// value. A key other than the color scheme raises the NotFound error.
constexpr const char* kSettingsPortalService =
    R"py(# A stand-in of the settings portal: org.freedesktop.portal.Settings on
# /org/freedesktop/portal/desktop, whose org.freedesktop.appearance color-scheme starts at the
# first argument; the test changes it through SetColorScheme, which signals SettingChanged as
# the portal does. Prints "<bus address> <pid>" once it is ready; SIGTERM ends it.
import os
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SETTINGS = "org.freedesktop.portal.Settings"


class Portal(dbus.service.Object):
    def __init__(self, bus, scheme):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.scheme = scheme

    def value(self, namespace, key):
        if namespace != "org.freedesktop.appearance" or key != "color-scheme":
            raise dbus.exceptions.DBusException(
                "not found", name="org.freedesktop.portal.Error.NotFound")
        return dbus.UInt32(self.scheme)

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def ReadOne(self, namespace, key):
        return self.value(namespace, key)

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        return dbus.types.Variant(self.value(namespace, key), variant_level=1)

    @dbus.service.signal(SETTINGS, signature="ssv")
    def SettingChanged(self, namespace, key, value):
        pass

    @dbus.service.method("test.Portal", in_signature="u", out_signature="")
    def SetColorScheme(self, scheme):
        self.scheme = scheme
        self.SettingChanged("org.freedesktop.appearance", "color-scheme", dbus.UInt32(scheme))


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)  # noqa: F841
    Portal(bus, int(sys.argv[1]))
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    print(os.environ["DBUS_SESSION_BUS_ADDRESS"], os.getpid(), flush=True)
    loop.run()


main()
)py";

// A file that does not exist yet gives an empty list, which is the state before the first record.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

// Needs a home folder of its own: creating the symbolic link at the end throws when a link from an
// earlier handler is already there.
RecordingHandler::RecordingHandler(const fs::path& home, const std::vector<std::string>& types,
                                   const std::string& argument)
    : data_home_(home / "handler-data"),
      config_home_(home / "handler-config"),
      mime_dir_(home / "handler-mime"),
      record_(home / "opened.txt") {
  const fs::path script = home / "record-open.sh";
  write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record_.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  // For text/plain and application/pdf the list becomes "text/plain;application/pdf;" and the
  // defaults get one line for each type, both naming the same desktop entry.
  std::string mime_list;
  std::string defaults = "[Default Applications]\n";
  for (const std::string& type : types) {
    mime_list += type + ";";
    defaults += type + "=kendrivel-test-open.desktop\n";
  }
  write_file(data_home_ / "applications" / "kendrivel-test-open.desktop",
             "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() + " " +
                 argument + "\nMimeType=" + mime_list + "\n");
  write_file(config_home_ / "mimeapps.list", defaults);
  // The system's MIME database alone, so that no application of the machine answers.
  fs::create_directories(mime_dir_);
  // Data folders are searched for a subfolder "mime", so the link carries that name and mime_dir_
  // itself goes into XDG_DATA_DIRS. Its parent has to exist before the link can be made.
  fs::create_directory_symlink("/usr/share/mime", mime_dir_ / "mime");
}

ChildProcess::Env RecordingHandler::env() const {
  return {{"XDG_DATA_HOME", data_home_.string()},
          {"XDG_CONFIG_HOME", config_home_.string()},
          {"XDG_DATA_DIRS", mime_dir_.string()}};
}

void RecordingHandler::export_env() const {
  // The values of an Env are optional, but env() gives all three, so each can be dereferenced. The
  // last argument makes setenv replace a value that is already set.
  for (const auto& [name, value] : env()) setenv(name.c_str(), value->c_str(), 1);
}

std::vector<std::string> RecordingHandler::recorded() const { return lines_of(record_); }

// Polls every 20 ms and reads the file at least once, even with a timeout of zero. When time runs
// out it returns what is there, so the caller has to check the size; the list can also be longer
// than count.
std::vector<std::string> RecordingHandler::wait_for(size_t count,
                                                    std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<std::string> lines = recorded();
    if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

SessionBusService::SessionBusService(const fs::path& script, std::vector<std::string> arguments,
                                     const std::optional<std::string>& bus) {
  // On a bus of its own the command becomes "dbus-run-session -- /usr/bin/python3 <script>
  // <arguments>"; on a given bus the script runs directly with that bus in its environment.
  std::vector<std::string> argv{"/usr/bin/python3", script.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  if (bus) {
    session_.emplace(argv, ChildProcess::Env{{"DBUS_SESSION_BUS_ADDRESS", *bus}});
  } else {
    argv.insert(argv.begin(), {"dbus-run-session", "--"});
    session_.emplace(argv);
  }
  auto line = session_->wait_for_stdout_line("", std::chrono::seconds(20));
  if (!line) throw std::runtime_error("no session bus: " + session_->stderr_text());
  std::istringstream fields(*line);
  // A process id of zero or below is refused, since kill would take 0 or -1 as a whole group of
  // processes. The destructor tests for the same reason before it signals.
  fields >> address_ >> service_pid_;
  if (address_.empty() || service_pid_ <= 0) throw std::runtime_error("bad line: " + *line);
}

SessionBusService::~SessionBusService() {
  // The service is the child of dbus-run-session, which ends the bus once it is gone; on
  // another's bus it is the child itself.
  if (service_pid_ > 0) kill(service_pid_, SIGTERM);
  // After SIGTERM to the service the started process has 10 s to end by itself; stop is for one
  // that has not.
  if (session_ && !session_->wait(std::chrono::seconds(10))) session_->stop();
}

// The script is written beside the record file, so that folder has to exist and be writable.
// Without the name the bus still runs, but nothing on it owns the file manager's name.
FileManagerBus::FileManagerBus(const fs::path& record, bool with_name,
                               const std::optional<std::string>& bus)
    : record_(record) {
  const fs::path script = record.parent_path() / "file_manager_service.py";
  write_file(script, kFileManagerService);
  std::vector<std::string> arguments{record.string()};
  if (!with_name) arguments.push_back("--no-name");
  service_.emplace(script, arguments, bus);
}

std::vector<std::string> FileManagerBus::shown() const { return lines_of(record_); }

SettingsPortalBus::SettingsPortalBus(const fs::path& folder, uint32_t color_scheme) {
  const fs::path script = folder / "settings_portal_service.py";
  write_file(script, kSettingsPortalService);
  service_.emplace(script, std::vector<std::string>{std::to_string(color_scheme)});
}

void SettingsPortalBus::set_color_scheme(uint32_t color_scheme) const {
  // With --print-reply dbus-send waits for the method's answer, and the service sends its signal
  // inside that method. Once this returns without a failure, the new scheme is stored and the
  // signal has been sent.
  ChildProcess send({"dbus-send", "--session", "--print-reply",
                     "--dest=org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                     "test.Portal.SetColorScheme", "uint32:" + std::to_string(color_scheme)},
                    ChildProcess::Env{{"DBUS_SESSION_BUS_ADDRESS", address()}});
  ASSERT_EQ(send.wait(std::chrono::seconds(10)), 0) << send.stderr_text();
}

std::string path_of_file_uri(const std::string& uri) {
  gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  if (path == nullptr) return uri;
  std::string text(path);
  g_free(path);
  return text;
}

}  // namespace kendrivel::testing
