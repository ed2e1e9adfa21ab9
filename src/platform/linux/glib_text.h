// A text that GLib allocated for the caller, owned until it is freed with g_free.
#pragma once

#include <memory>

#include <glib.h>

namespace kendrivel::platform {

struct GTextFree {
  void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GTextFree>;

}  // namespace kendrivel::platform
