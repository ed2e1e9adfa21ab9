/*
 * Adapts the store registry and the cloud look-ups to the interface the planner probes through.
 * resolve_network_source() wraps a source's store in an adapter that turns what the store finds
 * into a RemoteEntry. Cloud probes are passed straight on and use no store.
 */
#include "operations/remote_access.h"

#include <memory>
#include <utility>

#include "operations/cloud_files.h"
#include "util/expected_macros.h"

namespace kendrivel::operations {

namespace {

// A network source as the planner probes it: its store, whose look-ups run under the retry
// policy.
class StoredNetworkSource final : public NetworkSource {
 public:
  explicit StoredNetworkSource(std::shared_ptr<const store::Store> store)
      : store_(std::move(store)) {}

  Result<std::optional<RemoteEntry>> stat(const std::string& path) const override {
    // An error returns here, so the check below only has to tell an absent entry from a present
    // one.
    ASSIGN_OR_RETURN(const auto found, store_->stat({path}));
    if (!found) return std::optional<RemoteEntry>();
    return std::optional<RemoteEntry>(RemoteEntry{found->is_folder, found->size, found->modified});
  }

 private:
  std::shared_ptr<const store::Store> store_;
};

}  // namespace

Result<std::shared_ptr<const NetworkSource>> ConnectedRemoteFiles::resolve_network_source(
    uint64_t source_id) const {
  ASSIGN_OR_RETURN(auto store, stores_.for_source(static_cast<int64_t>(source_id)));
  // The adapter shares ownership of the store, which therefore lasts as long as the caller keeps
  // the source.
  return std::shared_ptr<const NetworkSource>(
      std::make_shared<const StoredNetworkSource>(std::move(store)));
}

Result<std::optional<RemoteEntry>> ConnectedRemoteFiles::probe_cloud_item(
    const std::string& account_id, const std::string& folder_ref, const std::string& name,
    models::CloudProvider provider) const {
  return probe_cloud_entry(account_id, folder_ref, name, provider);
}

}  // namespace kendrivel::operations
