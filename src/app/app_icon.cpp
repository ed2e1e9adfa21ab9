#include "app/app_icon.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace kendrivel::app {

extern const unsigned char kAppIconPng[];
extern const size_t kAppIconPngSize;

GdkPixbuf* app_icon(int size) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  gdk_pixbuf_loader_set_size(loader, size, size);
  GError* error = nullptr;
  if (!gdk_pixbuf_loader_write(loader, kAppIconPng, kAppIconPngSize, &error) ||
      !gdk_pixbuf_loader_close(loader, &error)) {
    // The bytes are the build's own rendering: a picture that does not decode is a broken build.
    std::fprintf(stderr, "kendrivel: the built-in application icon does not decode: %s\n",
                 error != nullptr ? error->message : "no image");
    std::abort();
  }
  GdkPixbuf* icon = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
  g_object_unref(loader);
  return icon;
}

}  // namespace kendrivel::app
