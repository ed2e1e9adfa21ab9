/*
 * Looks at where each file of a batch would land and reports the name clashes that have no answer
 * yet. plan_operation() picks the probe by the kind of destination, then walks the results in file
 * order with a map of claimed keys, so that a later file sees what an earlier one will leave
 * behind. Remote probes overlap on several threads, but the walk starts only after they have all
 * ended. Results and files are matched by index, so each kind of destination must yield one result
 * per file.
 */
#include "operations/plan.h"

#include <locale.h>
#include <wctype.h>

#include <atomic>
#include <functional>
#include <thread>

#include <spdlog/spdlog.h>

#include "operations/cloud_files.h"
#include "operations/conflict.h"
#include "platform/file_system.h"
#include "util/cancellation.h"
#include "util/text.h"
#include "util/utf8.h"

namespace kendrivel::operations {
namespace {

namespace fs = std::filesystem;
using models::ConflictResolution;
using models::Destination;

// Lower-case characters become upper-case, all others lower-case.
std::string invert_case(std::string_view name) {
  // Made once and kept for the whole process. If newlocale() returns null, the mapping below
  // changes only A-Z and a-z.
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::u32string inverted;
  for (char32_t c : utf8_to_utf32(name)) {
    const auto wide = static_cast<wint_t>(c);
    const bool lower = unicode ? iswlower_l(wide, unicode) : (c >= 'a' && c <= 'z');
    wint_t mapped =
        lower ? (unicode ? towupper_l(wide, unicode) : wide - 32)
              : (unicode ? towlower_l(wide, unicode) : (c >= 'A' && c <= 'Z' ? wide + 32 : wide));
    inverted.push_back(static_cast<char32_t>(mapped));
  }
  return utf32_to_utf8(inverted);
}

std::string_view trim_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// A size or time that the service does not report becomes 0.
ProbeResult found(std::string key, std::string text, const RemoteEntry& entry, bool can_replace) {
  return ProbeResult{
      std::move(key), std::move(text), entry.size.value_or(0), entry.modified.value_or(0),
      true,           can_replace};
}

// Runs one probe per file, at most kMaxProbesInFlight at once, each result in its file's
// place. Remote probes wait on the network, so they overlap on a few threads of their own
// that end with the plan.
std::vector<Result<ProbeResult>> probe_all(
    size_t count, const std::function<Result<ProbeResult>(size_t)>& probe) {
  // Each place starts as an error, so a file whose probe never ran because of a cancel reads as
  // failed, not as a free landing place.
  std::vector<Result<ProbeResult>> results(count, fail("not probed"));
  std::atomic<size_t> next{0};
  // The probes stop with the operation that plans: its cancel reaches their requests too.
  const std::optional<CancellationToken> cancellation = current_cancellation();
  auto work = [&] {
    std::optional<CancellationScope> scope;
    // Each worker installs the token captured on the planning thread, so that
    // current_work_cancelled() and the probe's own requests see it.
    if (cancellation) scope.emplace(*cancellation);
    // next++ hands each index to one worker, so no two write the same element and the results need
    // no lock. With 20 files, 8 workers share the indices 0 to 19, each taking another when it is
    // free. A cancel stops further indices, but a probe under way still has to return.
    for (size_t i = next++; i < count && !current_work_cancelled(); i = next++) {
      results[i] = probe(i);
    }
  };
  {
    std::vector<std::jthread> workers;
    // A batch of 3 starts 3 threads, an empty one none. They hold references to results and next,
    // so they must be joined before the function returns.
    for (size_t w = 0; w < std::min(count, kMaxProbesInFlight); ++w) workers.emplace_back(work);
  }  // joined
  return results;
}

// What a destination entry will hold after the files handled so far, as a later file of the batch
// would find it.
struct Claim {
  uint64_t size = 0;
  int64_t modified = 0;
  bool can_replace = false;
};

}  // namespace

std::string network_landing_path(const std::string& folder_path, const std::string& name) {
  const std::string_view folder = trim_slashes(folder_path);
  // A folder "/photos/" and the name "a.jpg" give "/photos/a.jpg"; the folder "/" gives "/a.jpg",
  // without a doubled slash.
  return folder.empty() ? "/" + name : fmt::format("/{}/{}", folder, name);
}

bool probe_case_folded_name(const fs::path& folder) {
  const std::string name = folder.filename().native();
  if (name.empty() || !is_valid_utf8(name)) return false;
  const std::string inverted = invert_case(name);
  // A name without letters, such as "2024", is its own inversion and would find the folder on any
  // file system. It proves nothing, so the answer is false.
  if (inverted == name) return false;
  return platform::entry_exists(folder.parent_path() / inverted);
}

ProbeResult probe_local_destination(const std::string& file_path, const std::string& name,
                                    const fs::path& folder) {
  const fs::path landing = folder / name;
  ProbeResult result;
  result.destination_text = lossy_utf8(landing.native());
  result.key = result.destination_text;
  auto info = platform::entry_info(landing, platform::Links::kFollow);
  if (!info) return result;
  result.exists = true;
  result.size = info->size;
  result.modified = info->modified > 0 ? info->modified : 0;
  // A copy into the file's own folder lands on the file itself: the entry exists, but it is not
  // offered for replacing.
  result.can_replace = !paths_equal(file_path, landing);
  return result;
}

Result<ProbeResult> probe_network_destination(const NetworkSource& source, uint64_t source_id,
                                              const std::string& landing_path,
                                              const std::string& file_path) {
  auto entry = source.stat(landing_path);
  if (!entry) return std::unexpected(entry.error());
  ProbeResult result{fmt::format("network:{}:{}", source_id, landing_path),
                     fmt::format("network:{}", landing_path)};
  // A folder of the file's name does not clash with the file.
  if (!*entry || (*entry)->is_folder) return result;
  return found(std::move(result.key), std::move(result.destination_text), **entry,
               landing_path != file_path);
}

Result<ProbeResult> probe_cloud_destination(const RemoteFiles& remote,
                                            const Destination::Cloud& cloud,
                                            const std::string& name) {
  const std::string folder_ref = cloud_folder_ref(cloud);
  auto item = remote.probe_cloud_item(cloud.account_id, folder_ref, name, cloud.provider);
  if (!item) return std::unexpected(item.error());
  ProbeResult result{fmt::format("cloud:{}:{}:{}", cloud.account_id, folder_ref, name),
                     fmt::format("cloud:{}/{}", cloud.folder_path, name)};
  if (!*item) return result;
  return found(std::move(result.key), std::move(result.destination_text), **item, true);
}

std::pair<uint64_t, int64_t> source_size_and_time(const persistence::FileRecord& file) {
  const std::pair<uint64_t, int64_t> catalogue{file.size, file.modified_at.value_or(0)};
  if (file.remote_id) return catalogue;
  auto info = platform::entry_info(file.path, platform::Links::kFollow);
  if (!info) return catalogue;
  return {info->size, info->modified > 0 ? info->modified : 0};
}

std::vector<models::FileConflict> plan_operation(const RemoteFiles* remote,
                                                 const std::vector<persistence::FileRecord>& files,
                                                 const Destination& destination,
                                                 const ConflictResolutions& resolutions) {
  std::vector<Result<ProbeResult>> results;
  bool fold_keys = false;
  if (const auto* local = std::get_if<Destination::Local>(&destination.value)) {
    fold_keys = probe_case_folded_name(local->path);
    for (const auto& file : files) {
      results.push_back(probe_local_destination(file.path, file.name, local->path));
    }
  } else if (const auto* network = std::get_if<Destination::Network>(&destination.value)) {
    if (remote == nullptr) return {};
    auto source = remote->resolve_network_source(network->source_id);
    if (!source) return {};
    results = probe_all(files.size(), [&](size_t i) {
      return probe_network_destination(**source, network->source_id,
                                       network_landing_path(network->folder_path, files[i].name),
                                       files[i].path);
    });
  } else {
    const auto& cloud = std::get<Destination::Cloud>(destination.value);
    fold_keys = true;
    results = probe_all(files.size(), [&](size_t i) -> Result<ProbeResult> {
      // The check sits inside the probe, so without cloud access each file gets a failed result
      // and is skipped with a warning below.
      if (remote == nullptr) return fail("Failed to check folder contents: no cloud access");
      return probe_cloud_destination(*remote, cloud, files[i].name);
    });
  }
  // A cancelled operation asks nothing of the user.
  if (current_work_cancelled()) return {};

  std::vector<models::FileConflict> conflicts;
  std::map<std::string, Claim> claimed;
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& file = files[i];
    if (!results[i]) {
      spdlog::warn("Conflict planning skipped {}: {}", file.path, results[i].error().message());
      continue;
    }
    ProbeResult probe = std::move(*results[i]);
    // Where case is ignored, "A.txt" and "a.txt" of one batch must share a key to clash; elsewhere
    // the keys keep their case and both files can land.
    if (fold_keys) probe.key = unicode_lower(probe.key);
    if (!probe.exists) {
      // The probes ran before anything was written, so a name that is free at the destination may
      // already be taken by an earlier file of this batch.
      if (auto earlier = claimed.find(probe.key); earlier != claimed.end()) {
        probe.exists = true;
        probe.size = earlier->second.size;
        probe.modified = earlier->second.modified;
        probe.can_replace = earlier->second.can_replace;
      }
    }
    auto resolution = resolutions.find(file.path);
    const bool answered = resolution != resolutions.end();
    if (probe.exists && !answered) {
      const auto [source_size, source_time] = source_size_and_time(file);
      conflicts.push_back({lossy_utf8(file.path), probe.destination_text, source_size, source_time,
                           probe.size, probe.modified, false, probe.can_replace});
    }
    // What the entry will hold once this file has been handled.
    if (!probe.exists || (answered && resolution->second == ConflictResolution::kReplace)) {
      // When a/x.txt and b/x.txt go to one empty folder, the first claims the name with its own
      // size, and the second comes back as a conflict that shows this size. A replace answer
      // claims in the same way; an unanswered clash or another answer keeps what the entry held.
      claimed[probe.key] = {file.size, file.modified_at.value_or(0), true};
    } else {
      claimed[probe.key] = {probe.size, probe.modified, probe.can_replace};
    }
  }
  return conflicts;
}

}  // namespace kendrivel::operations
