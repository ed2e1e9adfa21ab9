// Local copies of cloud files for the previews, made in process against the fake Graph and
// Dropbox services (tokens in a private GNOME Keyring): a download cut short, whether the server
// says so or announces the short body as whole, and a copy that meets a full disk leave nothing
// under the copy's name, so that the next request downloads the file again and gets it whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "network/registry.h"
#include "preview/cloud_preview.h"
#include "support/capability.h"
#include "support/catalogue.h"
#include "support/cloud_accounts.h"
#include "support/fault_plan.h"
#include "support/mounts.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

namespace kendrivel::preview {
namespace {

namespace fs = std::filesystem;
using testing::Fault;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

enum class Provider { kOneDrive, kDropbox };

void PrintTo(Provider provider, std::ostream* out) {
  *out << (provider == Provider::kOneDrive ? "OneDrive" : "Dropbox");
}

class CloudPreviewCopies : public ::testing::TestWithParam<Provider> {
 protected:
  static void SetUpTestSuite() { keyring_ = new testing::PrivateSecretService(); }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }

  // Larger than the small volume of the full-disk case.
  const std::string content_ = std::string(200 * 1024, 'p');

  CloudPreviewCopies() {
    if (GetParam() == Provider::kOneDrive) {
      source_ = cloud_.onedrive_source;
      remote_id_ = cloud_.graph.add_file("/Docs", "big.bin", content_);
      catalogue_.add_file(source_, "/Docs/big.bin", std::nullopt, remote_id_);
    } else {
      source_ = cloud_.dropbox_source;
      remote_id_ = "/Docs/big.bin";
      cloud_.dropbox.add_file(remote_id_, content_);
      catalogue_.add_file(source_, remote_id_, std::nullopt, remote_id_);
    }
    catalogue_.exec("UPDATE files SET size = ?1", static_cast<int64_t>(content_.size()));
  }

  Result<std::string> copy() const {
    return download_cloud_file_for_preview(catalogue_.db(), registry_, source_, remote_id_,
                                           "big.bin");
  }

  // The next downloads of the file meet the faults, one each.
  void fault_next_downloads(std::vector<Fault> faults) {
    if (GetParam() == Provider::kOneDrive) {
      cloud_.graph.faults().fail_next(std::move(faults), "GET", "/download/");
    } else {
      cloud_.dropbox.faults().fail_next(std::move(faults), "POST", "files/download");
    }
  }

  fs::path private_temp() const { return runtime_.path() / "com.kendrivel"; }
  fs::path copies() const { return private_temp() / "previews"; }

  // Nothing is left of a failed request: no copy, no temporary name beside it, no download.
  void expect_nothing_left() const {
    EXPECT_EQ(names_in(copies()), std::set<std::string>{});
    EXPECT_EQ(names_in(private_temp()), std::set<std::string>{"previews"});
  }

  void expect_whole_copy() const {
    auto again = copy();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(fs::path(*again).parent_path(), copies());
    EXPECT_TRUE(file_text(*again) == content_) << "the copy is not the file";
  }

  static testing::PrivateSecretService* keyring_;
  testing::TempDir runtime_;
  testing::ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  testing::TestCatalogue catalogue_;
  testing::CloudAccounts cloud_{catalogue_};
  network::ConnectorRegistry registry_;
  int64_t source_ = 0;
  std::string remote_id_;
};

testing::PrivateSecretService* CloudPreviewCopies::keyring_ = nullptr;

TEST_P(CloudPreviewCopies, ADownloadCutShortLeavesNoCopy) {
  struct Case {
    const char* name;
    std::vector<Fault> faults;  // a cut connection is tried again: every attempt meets one
    const char* failure;
  };
  const Fault cut{.cut_body = true};
  const Case cases[] = {
      {"closed mid-body", {cut, cut, cut}, "Download failed: "},
      {"short body announced as whole", {Fault{.short_answer_body = true}},
       "Download verification failed: size mismatch (204800 != 102400)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fault_next_downloads(c.faults);
    auto failed = copy();
    ASSERT_FALSE(failed) << *failed;
    EXPECT_TRUE(failed.error().message().starts_with(c.failure)) << failed.error().message();
    expect_nothing_left();
    expect_whole_copy();
    for (const auto& entry : fs::directory_iterator(copies())) fs::remove(entry.path());
  }
}

TEST_P(CloudPreviewCopies, ACopyOntoAFullDiskLeavesNoCopy) {
  {
    testing::SmallVolume full(copies());
    REQUIRE_CAPABILITY(full.mounted()) << "cannot mount a tmpfs here";
    auto failed = copy();
    ASSERT_FALSE(failed) << *failed;
    EXPECT_TRUE(failed.error().message().starts_with("Failed to copy temp file: "))
        << failed.error().message();
    expect_nothing_left();
  }
  expect_whole_copy();
}

INSTANTIATE_TEST_SUITE_P(Providers, CloudPreviewCopies,
                         ::testing::Values(Provider::kOneDrive, Provider::kDropbox),
                         [](const auto& info) {
                           return info.param == Provider::kOneDrive ? "OneDrive" : "Dropbox";
                         });

}  // namespace
}  // namespace kendrivel::preview
