// One network storage protocol as the rest of Kendrivel sees it. The protocols themselves
// (WebDAV, S3) implement it with their subsystem.
#pragma once

#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::network {

class NetworkConnector {
 public:
  virtual ~NetworkConnector() = default;
  // Ends what a connection with these settings holds open; most protocols hold nothing.
  virtual Status disconnect(const Json& settings) {
    (void)settings;
    return {};
  }
};

}  // namespace kendrivel::network
