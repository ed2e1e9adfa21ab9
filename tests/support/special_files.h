// Test helper: entries of a folder that are neither files nor folders (a named pipe, a UNIX
// socket), which a transfer must leave unopened: opening a pipe for reading waits for a writer.
#pragma once

#include <filesystem>

namespace kendrivel::testing {

void make_fifo(const std::filesystem::path& path);
// A socket bound at the path and closed again: its entry stays, with nobody listening.
void make_unix_socket(const std::filesystem::path& path);
// Whether the entry at the path (not followed) is a pipe or a socket.
bool is_fifo(const std::filesystem::path& path);
bool is_socket(const std::filesystem::path& path);
// Opens the pipe for writing and closes it again, so that a reader held in its open or its
// read goes on to the end of its (empty) content: what ends a test that would otherwise hang.
void release_fifo(const std::filesystem::path& path);

}  // namespace kendrivel::testing
