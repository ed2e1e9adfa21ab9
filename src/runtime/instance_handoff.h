// One Kendrivel per data folder, and a second launch that brings the first one forward: the
// running instance listens on the folder's instance channel, and a launch that finds it asks
// it to show and raise its window instead of starting a second copy.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "platform/instance_channel.h"
#include "util/result.h"

namespace kendrivel::runtime {

// Asks the instance running on the catalogue's data folder to show its window. `patience` is how
// long to keep asking while no instance listens yet (one that holds the folder may still be
// starting); zero asks once. Fails with kUnavailable when none answered.
Status hand_off_to_running_instance(std::chrono::milliseconds patience);

// The running instance's side: the channel of the catalogue's data folder, or nullopt (logged)
// when it cannot be opened, in which case a second launch ends with the lock's message.
std::optional<platform::InstanceChannel> listen_for_second_launches();

}  // namespace kendrivel::runtime
