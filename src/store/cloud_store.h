// A connected OneDrive or Dropbox account as a store, over the cloud layer's item, listing and
// transfer calls. The two services name entries differently (OneDrive by item id, Dropbox by
// path); this adapter alone chooses, from the path and id an ItemRef carries.
#pragma once

#include <string>

#include "models/source.h"
#include "store/store.h"

namespace kendrivel::store {

// How the cloud layer's calls name an entry: OneDrive by its id when known, else by its drive
// path ("root" for the root); Dropbox by its path ("" for the root).
std::string cloud_reference(models::CloudProvider provider, const ItemRef& item);

class CloudStore final : public Store {
 public:
  CloudStore(models::CloudProvider provider, std::string account_id)
      : provider_(provider), account_id_(std::move(account_id)) {}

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

 private:
  std::string reference(const ItemRef& item) const;
  // The reference for the calls that take a OneDrive item id only (downloads, deletions): the
  // id looked up by path when the reference has none. A failed look-up is "<context>: <cause>".
  Result<std::string> id_reference(const ItemRef& item, std::string_view context) const;
  Result<Entry> existing(std::string_view path) const;
  Status require_folder(const ItemRef& folder) const;
  Status require_free(std::string_view path) const;

  models::CloudProvider provider_;
  std::string account_id_;
};

}  // namespace kendrivel::store
