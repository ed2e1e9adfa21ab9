// Network sources resolved from real catalogue rows, their secrets read from a real Secret
// Service (GNOME Keyring on a private session bus).
#include "network/network_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "credentials/credential_store.h"
#include "network/stub_connector.h"
#include "persistence/sources.h"
#include "support/catalogue.h"
#include "support/secret_service.h"

namespace kendrivel::network {
namespace {

using ::testing::StartsWith;

// The Secret Service lives for the whole suite, while googletest builds a new fixture, and with it
// a new catalogue and registry, for each test. Rows start over per test, but a stored secret stays
// behind for later ones, so no test here may store one under "network-missing".
class NetworkSourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new kendrivel::testing::PrivateSecretService(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  // Only "webdav" is registered, which is what makes an "ftp" row an unknown protocol below.
  void SetUp() override {
    registry_.register_connector(std::make_shared<stubs::StubConnector>("webdav"));
  }

  // Returns the new row's id. The endpoint text fills both endpoint arguments, so tests vary it
  // per row. ASSERT macros need a void function, so a failed insert is recorded as a failure
  // without stopping the test and yields id 0.
  int64_t add_network(std::string_view protocol, std::string_view endpoint,
                      std::optional<std::string> key) {
    auto source =
        persistence::insert_network_source(catalogue_.db(), "NAS", protocol, endpoint, endpoint,
                                           Json{{"url", "https://nas/dav"}}, key);
    EXPECT_TRUE(source) << source.error().message();
    return source ? source->id : 0;
  }

  static kendrivel::testing::PrivateSecretService* service_;
  kendrivel::testing::TestCatalogue catalogue_;
  ConnectorRegistry registry_;
};

kendrivel::testing::PrivateSecretService* NetworkSourceTest::service_ = nullptr;

TEST_F(NetworkSourceTest, ResolvesSettingsWithTheStoredSecrets) {
  ASSERT_TRUE(credentials::store_secrets("network-k1", Json{{"password", "pw"}}));
  const int64_t id = add_network("webdav", "nas-1", "network-k1");

  auto resolved = resolve_network_source(catalogue_.db(), registry_, id);
  ASSERT_TRUE(resolved) << resolved.error().message();
  EXPECT_EQ(resolved->source_id, id);
  EXPECT_EQ(resolved->settings.source_id, id);
  EXPECT_EQ(resolved->settings.config, (Json{{"url", "https://nas/dav"}}));
  EXPECT_EQ(resolved->settings.secrets, (Json{{"password", "pw"}}));
  EXPECT_EQ(resolved->connector->descriptor().id, "webdav");
}

// Without a key the secrets are JSON null rather than an empty object.
TEST_F(NetworkSourceTest, ARowWithoutCredentialKeyHasNullSecrets) {
  const int64_t id = add_network("webdav", "nas-2", std::nullopt);
  auto resolved = resolve_network_source(catalogue_.db(), registry_, id);
  ASSERT_TRUE(resolved) << resolved.error().message();
  EXPECT_TRUE(resolved->settings.secrets.is_null());
}

TEST_F(NetworkSourceTest, RefusalsNameTheirCause) {
  auto local = persistence::insert_local_source(catalogue_.db(), "Docs", "/data/docs", {});
  ASSERT_TRUE(local);
  // Both rows insert without complaint: neither the protocol nor the credential key is checked
  // until the source is resolved.
  const int64_t ftp = add_network("ftp", "ftp-1", std::nullopt);
  const int64_t lost_key = add_network("webdav", "nas-3", "network-missing");

  EXPECT_EQ(resolve_network_source(catalogue_.db(), registry_, 999).error().message(),
            "Source not found");
  // A local source is refused before the registry is asked (an empty one would say "Unknown").
  EXPECT_EQ(
      resolve_network_source(catalogue_.db(), ConnectorRegistry(), local->id).error().message(),
      "Not a network source");
  EXPECT_EQ(resolve_network_source(catalogue_.db(), registry_, ftp).error().message(),
            "Unknown network protocol: ftp");
  // The row and its connector both exist here, so the failure comes from the key lookup alone.
  // Just the fixed start of the text is compared, since the rest is the credential layer's own
  // wording.
  EXPECT_THAT(resolve_network_source(catalogue_.db(), registry_, lost_key).error().message(),
              StartsWith("Authentication failed: Credential error: "));
}

TEST_F(NetworkSourceTest, SourceTypeIsTrueOnlyForNetworkRows) {
  auto local = persistence::insert_local_source(catalogue_.db(), "Docs", "/data/docs", {});
  ASSERT_TRUE(local);
  const int64_t network = add_network("webdav", "nas-4", std::nullopt);
  // An id without a row, 12345, answers false instead of an error, whereas resolve_network_source
  // refuses 999 with "Source not found".
  for (auto [id, expected] :
       {std::pair<int64_t, bool>{local->id, false}, {network, true}, {12345, false}}) {
    auto is_network = source_type_of(catalogue_.db(), id);
    ASSERT_TRUE(is_network) << is_network.error().message();
    EXPECT_EQ(*is_network, expected) << id;
  }
}

}  // namespace
}  // namespace kendrivel::network
