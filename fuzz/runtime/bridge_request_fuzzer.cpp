// The test bridge's readers of its clients' channel messages and invoke bodies: a command read
// carries an object of arguments, and a refusal is a reply the client can match to its message.
#include <string_view>

#include "check.h"
#include "runtime/bridge_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kendrivel::runtime;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto command = read_channel_command(text)) {
    FUZZ_CHECK(command->arguments.is_object());
  } else {
    FUZZ_CHECK(command.error().is_object() && command.error().value("ok", true) == false);
  }
  auto arguments = read_invoke_arguments(text);
  FUZZ_CHECK(!arguments || arguments->is_object());
  return 0;
}
