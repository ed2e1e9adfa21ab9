#include "network/registry.h"

#include <gtest/gtest.h>

namespace kendrivel::network {
namespace {

TEST(ConnectorRegistry, FindsRegisteredProtocolsExactly) {
  ConnectorRegistry registry;
  auto dav = std::make_shared<NetworkConnector>();
  ConnectorRegistry(registry).register_connector("webdav", dav);  // copies share the map

  auto found = registry.get("webdav");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->get(), dav.get());
  for (const char* protocol : {"WebDAV", "s3", ""}) {
    auto missing = registry.get(protocol);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), std::string("Unknown network protocol: ") + protocol);
  }
}

}  // namespace
}  // namespace kendrivel::network
