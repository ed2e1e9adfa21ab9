/*
 * Path strings alone are checked here, with no folder made on the disk. Absolute paths all share
 * the one root "/", even below a mount point such as /mnt/usb, and relative paths have no root.
 */
#include "platform/volume_boundary.h"

#include <gtest/gtest.h>

namespace kendrivel::volume_boundary {
namespace {

TEST(VolumeBoundary, NormalisedFormKeepsCaseAndBackslashes) {
  // Repeated and trailing slashes go, and an empty path becomes the root; a backslash is an
  // ordinary character of a name.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},         {"", "/"},           {"///", "/"}, {"/Home/Me/", "/Home/Me"},
      {"/a\\b", "/a\\b"}, {"rel/x/", "rel/x"},
  };
  for (const auto& [path, normal] : cases) EXPECT_EQ(normalize_volume_path(path), normal) << path;
}

TEST(VolumeBoundary, OnlyTheRootIsTheSystemRoot) {
  EXPECT_EQ(system_drive(), "/");
  for (const char* root : {"/", "//", ""}) {
    EXPECT_TRUE(is_system_root(root, system_drive())) << root;
    EXPECT_TRUE(is_system_root(root, "")) << root;
  }
  for (const char* folder : {"/home", "/usr/", "home", "C:\\", "C:"}) {
    EXPECT_FALSE(is_system_root(folder, system_drive())) << folder;
  }
}

TEST(VolumeBoundary, RelativeAndAbsolutePathsNeverNest) {
  EXPECT_EQ(volume_root_of("/data/x"), "/");
  EXPECT_EQ(volume_root_of("data/x"), std::nullopt);
  EXPECT_FALSE(on_different_volumes("/a", "/mnt/usb/b"));
  EXPECT_FALSE(on_different_volumes("a", "b"));
  // One path with a root and one without count as different volumes in either order, while two
  // relative paths count as the same.
  EXPECT_TRUE(on_different_volumes("/a", "a"));
  EXPECT_TRUE(on_different_volumes("a", "/a"));
}

}  // namespace
}  // namespace kendrivel::volume_boundary
