#include "operations/progress.h"

#include <set>
#include <utility>

#include <fmt/format.h>

#include "models/event_names.h"
#include "platform/file_system.h"

namespace kendrivel::operations {
namespace {

namespace fs = std::filesystem;
using FolderId = std::pair<uint64_t, uint64_t>;  // device, inode

uint64_t count_below(const fs::path& folder, std::set<FolderId>& on_the_way) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return 0;
  uint64_t count = 0;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    ++count;
    auto info = platform::entry_info(it->path(), platform::Links::kFollow);
    if (!info || info->kind != platform::EntryKind::kFolder) continue;
    FolderId id{info->device, info->inode};
    if (!on_the_way.insert(id).second) continue;  // a link back up: the cycle ends here
    count += count_below(it->path(), on_the_way);
    on_the_way.erase(id);
  }
  return count;
}

}  // namespace

std::string new_operation_id(const Clock& clock) {
  return operation_id_at(clock.now_unix_millis());
}

std::string operation_id_at(int64_t unix_millis) {
  return fmt::format("op_{}", unix_millis > 0 ? unix_millis : 0);
}

void ProgressReporter::advance(const std::string& unit_name) {
  ++current;
  emit_operation_progress(*this, OperationStatus::kInProgress, unit_name);
}

void emit_operation_progress(const ProgressReporter& reporter, OperationStatus status,
                             std::optional<std::string> current_file,
                             std::optional<std::string> error) {
  models::OperationProgress progress{
      reporter.operation_id, reporter.action,         status,          reporter.current,
      reporter.total,        std::move(current_file), std::move(error)};
  reporter.events.emit(models::kFileOperationProgressEvent, Json(progress));
}

uint64_t count_entries_recursive(const fs::path& folder) {
  std::set<FolderId> on_the_way;
  if (auto info = platform::entry_info(folder, platform::Links::kFollow)) {
    on_the_way.insert({info->device, info->inode});
  }
  return count_below(folder, on_the_way);
}

}  // namespace kendrivel::operations
