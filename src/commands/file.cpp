#include "commands/file.h"

namespace kendrivel::commands {

void cancel_reads(std::string_view group, uint64_t below_gen, const persistence::Database& db) {
  db.interrupt_reads(group, below_gen);
}

}  // namespace kendrivel::commands
