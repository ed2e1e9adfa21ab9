// What the two search adapters share: the time a request may take within the search's deadline,
// and the extension and name tests of a found file.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_search.h"
#include "net/http_client.h"

namespace kendrivel::cloud {

// The request's total time-out: what is left of the deadline, at most the providers' 60 s; a
// deadline already passed fails as Network "Search deadline passed" without sending anything.
Result<void> bound_by_deadline(net::Request& request, SearchDeadline deadline);

// The text after the name's last "." (the whole name without one), among the extensions by
// ASCII letters folded; no list passes every name.
bool passes_extensions(std::string_view name,
                       const std::optional<std::vector<std::string>>& extensions);

}  // namespace kendrivel::cloud
