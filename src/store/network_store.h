// A WebDAV share or S3 prefix as a store, over its protocol's network connector. Every call is
// retried under network/retry.h's policy; changes that are not safe to repeat blindly are
// verified before they are sent again.
#pragma once

#include "network/network_source.h"
#include "store/store.h"

namespace kendrivel::store {

class NetworkStore final : public Store {
 public:
  // With the catalogue, every temporary upload name is recorded before its first byte, so that
  // the next start can remove one that a kill left on the server.
  explicit NetworkStore(network::ResolvedNetworkSource source,
                        const persistence::Database* catalogue = nullptr);

  Capabilities capabilities() const override;
  Result<std::optional<Entry>> stat(const ItemRef& item) const override;
  Result<std::vector<Entry>> list(const ItemRef& folder) const override;
  Result<Download> download(const ItemRef& file,
                            std::span<const HashKind> hashes = {}) const override;
  Result<Entry> upload(const std::filesystem::path& local_file, const ItemRef& folder,
                       std::string_view name, Replace replace,
                       FolderCheck folder_check = FolderCheck::kAsk) const override;
  Result<Entry> create_folder(const ItemRef& parent, std::string_view name) const override;
  Status remove(const ItemRef& item) const override;
  Result<Entry> rename(const ItemRef& item, std::string_view new_name) const override;
  Result<Entry> copy(const ItemRef& item, const ItemRef& folder,
                     std::string_view name) const override;
  Result<Entry> move(const ItemRef& item, const ItemRef& folder,
                     std::string_view name) const override;

  const network::ResolvedNetworkSource& source() const { return source_; }

 private:
  Result<Entry> existing(std::string_view path) const;
  Status require_folder(std::string_view path) const;
  Status require_free(std::string_view path) const;
  // Whether a move from one path to another took effect: `from` is empty and `to` holds an
  // entry (of `size` bytes, when given and listed).
  Result<bool> landed(std::string_view from, std::string_view to,
                                      std::optional<uint64_t> size) const;

  network::ResolvedNetworkSource source_;
  const persistence::Database* catalogue_;
  bool object_store_;  // S3: keys, not folders, and ETags that may be MD5s
};

}  // namespace kendrivel::store
