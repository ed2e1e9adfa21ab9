/*
 * Gives the test process a D-Bus session bus and a GNOME keyring of its own. The constructor works
 * in a fixed order: it writes a bus configuration, starts the bus, points this process's
 * environment at it, then starts the keyring and waits until the Secret Service name is taken. The
 * destructor takes this down in reverse and puts the former bus address back.
 */
#include "support/secret_service.h"

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace kendrivel::testing {

namespace {

// Asks the bus itself who owns the name, which starts no service. A query that fails or times out
// prints no "boolean true" and counts as not owned.
bool secrets_name_owned(const std::string& address) {
  ChildProcess query({"dbus-send", "--bus=" + address, "--print-reply",
                      "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
  query.wait(std::chrono::seconds(5));
  return query.stdout_text().find("boolean true") != std::string::npos;
}

}  // namespace

PrivateSecretService::PrivateSecretService() {
  // Kept as an optional so that the destructor can tell a variable that was unset from one to
  // restore.
  if (const char* saved = ::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_address_ = saved;
  // A bus of our own without service files: nothing is started on demand, so a Secret Service
  // that has been stopped stays away instead of coming back locked behind a prompt.
  const std::filesystem::path config = home_.path() / "session.conf";
  const std::filesystem::path services = home_.path() / "services";
  std::filesystem::create_directories(services);
  std::ifstream standard("/usr/share/dbus-1/session.conf");
  std::string text((std::istreambuf_iterator<char>(standard)), {});
  // Throws when the text is absent, so an unfamiliar system configuration stops the setup instead
  // of leaving the standard service folders or socket place in force. A missing file reads as
  // empty and fails the same way.
  auto replace = [&text](const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("unexpected session.conf: " + from);
    text.replace(at, from.size(), to);
  };
  replace("<standard_session_servicedirs />", "<servicedir>" + services.string() + "</servicedir>");
  replace("<listen>unix:tmpdir=/tmp</listen>", "<listen>unix:dir=" + home_.path().string() + "</listen>");
  std::ofstream(config) << text;
  // With --nofork the daemon stays the direct child, so its process id remains the one to stop.
  bus_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile",
      "--print-address=1"});
  std::optional<std::string> line = bus_->wait_for_stdout_line("unix:", std::chrono::seconds(10));
  if (!line) throw std::runtime_error("dbus-daemon printed no address: " + bus_->stderr_text());
  address_ = *line;
  while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) {
    address_.pop_back();
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  // The password on standard input unlocks the login keyring without a prompt.
  const std::filesystem::path password = home_.path() / "password";
  std::ofstream(password) << "test-password";
  // ChildProcess gives its children /dev/null as standard input, so a shell redirects the password
  // file. The path arrives as $0 and needs no quoting inside the script; exec then replaces the
  // shell, so stop() signals the daemon itself.
  keyring_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"sh", "-c",
                               "exec gnome-keyring-daemon --foreground --unlock "
                               "--components=secrets < \"$0\"",
                               password.string()},
      env());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // A running daemon may not have claimed its name yet, so the bus is asked every 50 ms. A daemon
  // that has exited ends the wait early.
  while (!secrets_name_owned(address_)) {
    if (std::chrono::steady_clock::now() > deadline || !keyring_->running()) {
      throw std::runtime_error("gnome-keyring did not come up: " + keyring_->stderr_text());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

PrivateSecretService::~PrivateSecretService() {
  // The keyring goes first, while the bus it is connected to still runs.
  stop_keyring();
  bus_->stop();
  if (saved_address_) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_address_->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

ChildProcess::Env PrivateSecretService::env() const {
  return {{"DBUS_SESSION_BUS_ADDRESS", address_},
          {"HOME", home_.path().string()},
          {"XDG_DATA_HOME", (home_.path() / "data").string()},
          {"XDG_RUNTIME_DIR", home_.path().string()}};
}

// Clearing the pointer makes a second call do nothing, so a test may stop the keyring itself
// before the destructor does.
void PrivateSecretService::stop_keyring() {
  if (keyring_) keyring_->stop();
  keyring_.reset();
}

}  // namespace kendrivel::testing
