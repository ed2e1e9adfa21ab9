// The connector of S3-compatible object stores (protocol "s3"). A store has no folders: a folder
// is a marker object ("key/") or implied by keys below it, and both are shown alike. Folder
// copies and moves are server-side copies key by key; a failed copy into a new destination is
// rolled back.
#pragma once

#include <atomic>

#include "network/connector.h"
#include "network/s3_requests.h"

namespace kendrivel::network {

class S3Connector final : public NetworkConnector {
 public:
  explicit S3Connector(S3Clients clients) : clients_(std::move(clients)) {}

  ConnectorDescriptor descriptor() const override;
  ConnectorEndpoint endpoint(const Json& config) const override;
  Result<ConnectionTestResult> test_connection(
      const ConnectorSettings& settings) const override;
  Result<EnumeratePage> enumerate(const ConnectorSettings& settings,
                                         std::optional<std::string_view> cursor) const override;
  // The file is created exclusively (never through a link, readable by us alone) in local_dir,
  // which the caller makes the private temporary folder; a failed download removes it.
  Result<std::filesystem::path> download(const ConnectorSettings& settings,
                                         std::string_view remote_path,
                                         const std::filesystem::path& local_dir,
                                         net::BodyTap* tap = nullptr) const override;
  Result<RemoteEntry> upload(const ConnectorSettings& settings,
                                    const std::filesystem::path& local_file,
                                    std::string_view remote_path) const override;
  Status rename(const ConnectorSettings& settings, std::string_view path,
                       std::string_view new_name) const override;
  Status move_entry(const ConnectorSettings& settings, std::string_view from,
                           std::string_view to, Replace replace) const override;
  Status remove(const ConnectorSettings& settings, std::string_view path) const override;
  Status create_folder(const ConnectorSettings& settings,
                              std::string_view path) const override;
  Result<std::vector<RemoteEntry>> list_children(const ConnectorSettings& settings,
                                                        std::string_view path) const override;
  Result<std::optional<RemoteEntry>> stat(const ConnectorSettings& settings,
                                                 std::string_view path) const override;
  Status copy_entry(const ConnectorSettings& settings, std::string_view from,
                           std::string_view to, Replace replace) const override;

 private:
  Status copy_tree(const ConnectorSettings& settings, std::string_view from,
                          std::string_view to, Replace replace, bool delete_source) const;

  S3Clients clients_;
  // Makes download file names unique within the process.
  mutable std::atomic<uint64_t> download_sequence_{0};
};

}  // namespace kendrivel::network
