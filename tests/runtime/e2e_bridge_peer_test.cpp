// Debian's Chromium, driven by playwright-core, opens the page that the test bridge serves.
#include <gtest/gtest.h>

#include "runtime/app_context.h"
#include "runtime/e2e_bridge.h"
#include "runtime/event_hub.h"
#include "support/echo_invoker.h"
#include "support/page_script.h"

namespace kendrivel::runtime {
namespace {

TEST(BridgeInChromium, PageCallsCommandsAndFollowsEvents) {
  auto context = generate_context();
  ASSERT_TRUE(context);
  EventHub events;
  testing::EchoInvoker invoker(events);
  CommandRouter router(invoker);
  add_core_plugins(router);
  // Port 0 lets the system pick a free port, so the script has to be given the actual address
  // through origin().
  auto bridge = E2EBridge::start({"127.0.0.1", 0}, router, context->assets);
  ASSERT_TRUE(bridge) << bridge.error().message();
  // The bridge needs the router, and so the invoker and the hub, before it can start, but its sink
  // exists only afterwards; the hub is therefore made early and joined to the sink here.
  events.attach((*bridge)->event_sink());

  testing::run_page_script("bridge_page.mjs", (*bridge)->origin(), (*bridge)->token(), {},
                           std::chrono::seconds(90));
}

}  // namespace
}  // namespace kendrivel::runtime
