// The file operations that run or wait for the file-operation lock, by the operation id their
// progress events carry, so that the interface can cancel one. Ids are made from the clock and
// two operations may share one; a cancel of that id reaches both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/cancellation.h"

namespace kendrivel::operations {

class OperationRegistry {
 public:
  // Registered while it lives; its token is cancelled by cancel() of its id.
  class Entry {
   public:
    Entry(Entry&& other) noexcept;
    Entry& operator=(Entry&&) = delete;
    Entry(const Entry&) = delete;
    ~Entry();

    const std::string& id() const { return id_; }
    const CancellationToken& token() const { return token_; }

   private:
    friend class OperationRegistry;
    struct State;
    Entry(std::shared_ptr<State> state, std::string id, uint64_t serial, CancellationToken token);
    std::shared_ptr<State> state_;
    std::string id_;
    uint64_t serial_ = 0;
    CancellationToken token_;
  };

  OperationRegistry();

  Entry add(std::string id) const;
  // True when an operation of the id runs or waits: it is told to stop and stops at its next
  // check. False when none does (never known, or already ended).
  bool cancel(std::string_view id) const;

 private:
  std::shared_ptr<Entry::State> state_;
};

}  // namespace kendrivel::operations
