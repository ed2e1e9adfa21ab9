// How a long catalogue task reports itself to whoever watches it: the phases it goes through,
// named by the text the progress banner shows, how many rows a counting phase has done so far,
// and how each phase ended. The catalogue says what happens; the layer above decides what the
// interface is told. A receiver is called from the task's thread and must neither fail nor block.
#pragma once

#include <cstdint>
#include <string_view>

namespace kendrivel::persistence {

class PhaseProgress {
 public:
  // Whether a phase counts the rows it has done (rows_processed) or only says it is running.
  enum class Form { kFixed, kCounting };

  virtual ~PhaseProgress() = default;

  virtual void phase_started(std::string_view phase, int64_t estimated_rows, Form form) = 0;
  // The running total of rows done in the phase under way.
  virtual void rows_processed(uint64_t rows) = 0;
  virtual void phase_completed(std::string_view phase) = 0;
  // Also for a phase that failed before it could start (then phase_started never came).
  virtual void phase_failed(std::string_view phase, std::string_view error) = 0;
};

}  // namespace kendrivel::persistence
