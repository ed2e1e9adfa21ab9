// The search side that source management talks to: the roots of the sources that content search
// covers, by source id. The content-search backend itself comes with the search commands; until
// then registering a root only records it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kendrivel::search {

class SearchOrchestrator {
 public:
  SearchOrchestrator();

  // A shared handle: copies see one map.
  // Records (or replaces) the root of a source; the id is the source id as decimal text.
  Status register_source(std::string_view source_id, std::string_view root) const;
  // Forgets the source; an unknown id is no error.
  Status remove_source(std::string_view source_id) const;

  std::optional<std::string> root_of(std::string_view source_id) const;

 private:
  struct State {
    mutable std::mutex mutex;  // guards roots
    std::map<std::string, std::string, std::less<>> roots;
  };
  std::shared_ptr<State> state_;
};

}  // namespace kendrivel::search
