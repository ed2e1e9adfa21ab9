// Looking up a folder by name in a cloud folder against the fake Graph service (tokens in a
// private GNOME Keyring): whichever way the parent is named, by its path or by its item id, the
// folder found carries its whole path from the root of the account.
#include "cloud/cloud_probes.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/catalogue.h"
#include "support/cloud_accounts.h"
#include "support/secret_service.h"

namespace kendrivel::cloud {
namespace {

using models::CloudProvider;

class CloudFolderLookupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keyring_ = new testing::PrivateSecretService(); }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }

  static testing::PrivateSecretService* keyring_;
  testing::TestCatalogue catalogue_;
  testing::CloudAccounts cloud_{catalogue_};
};

testing::PrivateSecretService* CloudFolderLookupTest::keyring_ = nullptr;

TEST_F(CloudFolderLookupTest, AOneDriveFolderFoundByItsParentsIdKeepsItsWholePath) {
  const std::string year = cloud_.graph.add_folder("/Docs", "2024");
  const std::string month = cloud_.graph.add_folder("/Docs/2024", "May");
  const std::string top = cloud_.graph.add_folder("/", "Top");
  const std::string odd = cloud_.graph.add_folder("/Docs", "50% off #1");
  const std::string inner = cloud_.graph.add_folder("/Docs/50% off #1", "Inner");
  const struct {
    std::string parent;
    std::string name;
    std::string id;
    std::string path;
  } cases[] = {
      {cloud_.docs_id, "2024", year, "/Docs/2024"},  // by the parent's id
      {year, "May", month, "/Docs/2024/May"},
      {cloud_.graph.root_id(), "Top", top, "/Top"},  // the root by its id
      {odd, "Inner", inner, "/Docs/50% off #1/Inner"},  // Graph gives the parent's path encoded
      {"/Docs/2024", "May", month, "/Docs/2024/May"},  // by the parent's path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto found = find_cloud_folder("od-acct", c.parent, c.name, CloudProvider::kOneDrive);
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->id, c.id);
    EXPECT_EQ((*found)->path, c.path);
  }
  auto missing = find_cloud_folder("od-acct", year, "June", CloudProvider::kOneDrive);
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_FALSE(*missing);
}

}  // namespace
}  // namespace kendrivel::cloud
