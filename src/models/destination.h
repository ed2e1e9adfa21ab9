// Where a move or copy goes: a local folder, a folder of a cloud account or a folder of a network
// source. Read from the command argument `destination`, an object tagged by "type".
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "models/interface_enums.h"
#include "util/json_read.h"

namespace kendrivel::models {

struct Destination {
  struct Local {
    std::string path;
  };
  struct Cloud {
    std::string account_id;
    std::string folder_id;
    std::string folder_path;
    CloudProvider provider = CloudProvider::kOneDrive;
  };
  struct Network {
    uint64_t source_id = 0;
    std::string folder_path;
  };
  std::variant<Local, Cloud, Network> value;
};

// The diagnostic form for log lines: Network { source_id: 7, folder_path: "/a" }.
std::string describe(const Destination& destination);

}  // namespace kendrivel::models

namespace kendrivel {

// "type" names the variant ("local", "cloud", "network", exactly); the variant's keys are read
// from the same object and every other member is skipped.
template <>
struct JsonReader<models::Destination> {
  static Result<models::Destination> read(const Json& value);
};

}  // namespace kendrivel
