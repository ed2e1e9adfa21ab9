// Local copies of remote files for the previews, made in process from each kind of remote
// source: the fake Graph and Dropbox services, and Apache's WebDAV and s3rver each behind a proxy
// that plays the faults. A download cut short, whether the server says so or announces the
// short body as whole, and a copy onto a full disk (the copies on a volume of their own, so the
// download is copied there rather than renamed) leave nothing under the copy's name, so that
// the next request downloads the file again and gets it whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "network/network_source.h"
#include "network/registry.h"
#include "preview/cloud_preview.h"
#include "support/capability.h"
#include "support/catalogue.h"
#include "support/cloud_accounts.h"
#include "support/fault_plan.h"
#include "support/fault_proxy.h"
#include "support/mounts.h"
#include "support/network_peers.h"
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

enum class Provider { kOneDrive, kDropbox, kWebDav, kS3 };

void PrintTo(Provider provider, std::ostream* out) {
  constexpr const char* kNames[] = {"OneDrive", "Dropbox", "WebDav", "S3"};
  *out << kNames[static_cast<int>(provider)];
}

testing::NetworkPeers* peers = nullptr;

class PreviewCopies : public ::testing::TestWithParam<Provider> {
 protected:
  static void SetUpTestSuite() {
    static testing::NetworkPeers started({.s3 = true});
    peers = &started;
  }

  // Larger than the small volume of the full-disk case.
  const std::string content_ = std::string(200 * 1024, 'p');

  PreviewCopies() {
    testing::register_network_connectors(registry_, catalogue_.db());
    switch (GetParam()) {
      case Provider::kOneDrive:
        source_ = cloud_.onedrive_source;
        remote_id_ = cloud_.graph.add_file("/Docs", "big.bin", content_);
        break;
      case Provider::kDropbox:
        source_ = cloud_.dropbox_source;
        remote_id_ = "/Docs/big.bin";
        cloud_.dropbox.add_file(remote_id_, content_);
        break;
      case Provider::kWebDav:
        add_network_source("apache", peers->apache.url());
        break;
      case Provider::kS3:
        add_network_source("s3", peers->s3->endpoint_url());
        break;
    }
    catalogue_.add_file(source_, "/Docs/big.bin", std::nullopt, remote_id_);
    catalogue_.exec("UPDATE files SET size = ?1", static_cast<int64_t>(content_.size()));
  }

  // The file is put on the server directly; the source the previews read reaches it through
  // the proxy. A network file's remote id is its path in the source.
  void add_network_source(const std::string& kind, const std::string& server) {
    std::string root = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(root.begin(), root.end(), '/', '_');
    const int64_t direct = peers->add_source(catalogue_.db(), kind, root, "Direct");
    auto resolved = network::resolve_network_source(catalogue_.db(), registry_, direct);
    ASSERT_TRUE(resolved) << resolved.error().message();
    remote_id_ = "/Docs/big.bin";
    testing::put_remote_file(*resolved, remote_id_, content_, scratch_.path());
    const size_t path_at = server.find('/', server.find("//") + 2);
    const std::string path = path_at == std::string::npos ? "" : server.substr(path_at);
    proxy_.emplace(server.substr(0, path_at));
    std::string address = proxy_->url(path.empty() ? "/" : path);
    if (path.empty()) address.pop_back();
    source_ = peers->add_source(catalogue_.db(), kind, root, "Proxied", address);
  }

  Result<std::string> copy() const {
    return download_cloud_file_for_preview(catalogue_.db(), registry_, source_, remote_id_,
                                           "big.bin");
  }

  // The next downloads of the file meet the faults, one each.
  void fault_next_downloads(std::vector<Fault> faults) {
    switch (GetParam()) {
      case Provider::kOneDrive:
        return cloud_.graph.faults().fail_next(std::move(faults), "GET", "/download/");
      case Provider::kDropbox:
        return cloud_.dropbox.faults().fail_next(std::move(faults), "POST", "files/download");
      case Provider::kWebDav:
      case Provider::kS3:
        return proxy_->faults().fail_next(std::move(faults), "GET", "big.bin");
    }
  }

  bool in_cloud() const {
    return GetParam() == Provider::kOneDrive || GetParam() == Provider::kDropbox;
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

  testing::TempDir runtime_;
  testing::ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  testing::TempDir scratch_;
  testing::TestCatalogue catalogue_;
  testing::CloudAccounts cloud_{catalogue_};
  network::ConnectorRegistry registry_;
  std::optional<testing::FaultProxy> proxy_;
  int64_t source_ = 0;
  std::string remote_id_;
};

TEST_P(PreviewCopies, ADownloadCutShortLeavesNoCopy) {
  struct Case {
    const char* name;
    std::vector<Fault> faults;  // a cut connection is tried again: every attempt meets one
    const char* failure;
  };
  const Fault cut{.cut_body = true};
  // A network source's download failure is its own text, with no prefix.
  const Case cases[] = {
      {"closed mid-body", {cut, cut, cut}, in_cloud() ? "Download failed: " : ""},
      {"short body announced as whole",
       {Fault{.short_answer_body = true}},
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

TEST_P(PreviewCopies, ACopyOntoAFullDiskLeavesNoCopy) {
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

INSTANTIATE_TEST_SUITE_P(Providers, PreviewCopies,
                         ::testing::Values(Provider::kOneDrive, Provider::kDropbox,
                                           Provider::kWebDav, Provider::kS3),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

}  // namespace
}  // namespace kendrivel::preview
