// Test helper: a private session bus with an unlocked GNOME Keyring on it, the real Secret
// Service, its files under a temporary home. While it lives, DBUS_SESSION_BUS_ADDRESS of this
// process names the private bus; env() gives the variables for a child process.
#pragma once

#include <memory>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace kendrivel::testing {

class PrivateSecretService {
 public:
  // Throws when the bus or the keyring does not come up.
  PrivateSecretService();
  ~PrivateSecretService();

  const std::string& bus_address() const { return address_; }
  ChildProcess::Env env() const;
  // The keyring's own files, to show what it holds is not in the clear elsewhere.
  std::filesystem::path keyring_dir() const { return home_.path() / "data" / "keyrings"; }

  // Ends the keyring, as a session without a Secret Service has none.
  void stop_keyring();

 private:
  TempDir home_;
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<ChildProcess> keyring_;
  std::string address_;
  std::optional<std::string> saved_address_;
};

}  // namespace kendrivel::testing
