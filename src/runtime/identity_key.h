// The key of the WebDAV identity fingerprints: 32 random bytes made on first use and kept in the
// system's secret store beside the other credentials, then read back by every later run. With no
// Secret Service there is no key, and the WebDAV walks run without their journal.
#pragma once

#include <optional>
#include <string>

#include "network/webdav_connector.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace kendrivel::runtime {

inline constexpr std::string_view kIdentityKeyEntry = "webdav-identity-key";

class SecretStoreIdentityKey final : public network::IdentityKeySource {
 public:
  // The key, in hex; kept in memory once read or made.
  Result<std::string> identity_key() const override;

 private:
  mutable Mutex mutex_;  // guards key_, and makes the first use make one key only
  mutable std::optional<std::string> key_ GUARDED_BY(mutex_);
};

}  // namespace kendrivel::runtime
