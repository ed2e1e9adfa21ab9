// The end-to-end test bridge: in test mode only, a loopback HTTP server that serves the
// embedded page, takes commands (POST /invoke/<command>, token in "X-Kendrivel-Token") and
// streams events (GET /events?token=..., Server-Sent Events), so that a browser or a script can
// drive the real core. POST /choose-folder {"path"} (token in the header) answers the page's next
// folder dialog in place of the system's one. GET /asset/<percent-encoded path>?token=... serves
// a local file inside the asset scope, as the window's asset protocol does. GET /channel?token=...
// upgraded to a WebSocket carries commands, their replies and the events over one connection, as
// the window's message channel does; the page uses it. POST /emit {"event", "payload"} (token in
// the header) sends an event of the event table to every page through the application's events,
// as the desktop shell's menu does. Requests with a wrong
// Host or Origin, or without the token, are refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/asset_scope.h"
#include "runtime/asset_table.h"
#include "runtime/command_router.h"
#include "runtime/e2e_mode.h"
#include "util/event_sink.h"

namespace kendrivel::runtime {

class E2EBridge {
 public:
  // Listens on the address (port 0 picks a free one) with a fresh random token. Without an
  // asset scope, local files are not served; without the application's events, /emit sends
  // nothing.
  static Result<std::unique_ptr<E2EBridge>> start(const BridgeAddress& address,
                                                  CommandRouter& router, const AssetTable& assets,
                                                  const AssetScope* local_files = nullptr,
                                                  EventSink* app_events = nullptr);
  ~E2EBridge();
  E2EBridge(const E2EBridge&) = delete;
  E2EBridge& operator=(const E2EBridge&) = delete;

  uint16_t port() const;
  const std::string& token() const;
  // "http://127.0.0.1:<port>"
  const std::string& origin() const;
  // The line printed on standard output: "E2E bridge <origin>/ token=<token>".
  std::string announcement() const;
  // Attach to the application's events: every event goes to every open event stream.
  std::shared_ptr<EventSink> event_sink() const;

  struct State;

 private:
  explicit E2EBridge(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace kendrivel::runtime
