#include "search/orchestrator.h"

namespace kendrivel::search {

SearchOrchestrator::SearchOrchestrator() : state_(std::make_shared<State>()) {}

Status SearchOrchestrator::register_source(std::string_view source_id, std::string_view root) const {
  std::lock_guard lock(state_->mutex);
  state_->roots.insert_or_assign(std::string(source_id), std::string(root));
  return {};
}

Status SearchOrchestrator::remove_source(std::string_view source_id) const {
  std::lock_guard lock(state_->mutex);
  if (auto it = state_->roots.find(source_id); it != state_->roots.end()) state_->roots.erase(it);
  return {};
}

std::optional<std::string> SearchOrchestrator::root_of(std::string_view source_id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->roots.find(source_id);
  if (it == state_->roots.end()) return std::nullopt;
  return it->second;
}

}  // namespace kendrivel::search
