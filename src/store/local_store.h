// The files below a local source's folder as a store: paths are taken relative to that folder,
// and every call goes through the file-system seam of platform/.
#pragma once

#include <filesystem>

#include "store/store.h"

namespace kendrivel::store {

class LocalStore final : public Store {
 public:
  explicit LocalStore(std::filesystem::path root) : root_(std::move(root)) {}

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
  Result<Entry> move(const ItemRef& item, const ItemRef& folder,
                     std::string_view name) const override;
  std::optional<std::filesystem::path> local_file(const ItemRef& item) const override;

 private:
  // The path on disk, refused when a component would leave the root ("..").
  Result<std::filesystem::path> on_disk(std::string_view path) const;
  Result<Entry> entry_at(std::string_view path) const;

  std::filesystem::path root_;
};

}  // namespace kendrivel::store
