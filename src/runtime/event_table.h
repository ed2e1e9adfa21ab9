// The one table of the events the core sends to the interface, with the shape of each payload,
// and the sink that checks every emitted event against it before it reaches the interface.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::runtime {

enum class PayloadKind {
  kNull,
  kBoolean,
  kInteger,
  kText,
  kRecord,     // an object with exactly `keys`, in that order; "key?" may be left out
  kTagged,     // an object whose first key is "type" (the variants differ in their keys)
  kAnyObject,  // an object with free member names
};

struct EventSpec {
  std::string_view name;
  PayloadKind payload;
  std::string_view type;  // the payload's record name, for records, maps and tagged objects
  std::vector<std::string_view> keys;
};

std::span<const EventSpec> event_table();
const EventSpec* find_event(std::string_view name);

// Whether the payload has the shape the table gives for the event.
Status check_event_payload(const EventSpec& spec, const Json& payload);

// Forwards only events of the table whose payload has the table's shape and can be written as
// JSON; anything else is logged and dropped. It never throws into the sender: a failed emit never
// fails the work that sent it.
class CheckedEventSink final : public EventSink {
 public:
  explicit CheckedEventSink(std::shared_ptr<EventSink> inner) : inner_(std::move(inner)) {}
  void emit(std::string_view name, const Json& payload) override;

 private:
  std::shared_ptr<EventSink> inner_;
};

}  // namespace kendrivel::runtime
