/*
 * Keeps one JSON object on disk whose keys are window labels. Loading picks one entry and checks
 * it field by field; saving reads the whole object again, swaps one entry and moves a newly
 * written file over the old one. Both go through read_json, which yields an empty object for a
 * missing or malformed file, so neither needs a case for it.
 */
#include "runtime/window_state.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

#include <spdlog/spdlog.h>

#include "util/event_sink.h"
#include "util/json_text.h"

namespace kendrivel::runtime {
namespace {

Json read_json(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Json::object();
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Json json = parse_json_or_discarded(text);
  if (json.is_discarded() || !json.is_object()) {
    spdlog::warn("window state: ignoring unreadable {}", file.string());
    return Json::object();
  }
  return json;
}

}  // namespace

std::optional<WindowState> load_window_state(const std::filesystem::path& file,
                                             const std::string& label) {
  Json json = read_json(file);
  auto it = json.find(label);
  if (it == json.end() || !it->is_object()) return std::nullopt;
  const Json& entry = *it;
  auto integer = [&](const char* key) -> std::optional<int> {
    auto value = entry.find(key);
    if (value == entry.end() || !value->is_number_integer()) return std::nullopt;
    return value->get<int>();
  };
  auto flag = [&](const char* key, bool fallback) {
    auto value = entry.find(key);
    return value != entry.end() && value->is_boolean() ? value->get<bool>() : fallback;
  };
  WindowState state;
  auto width = integer("width");
  auto height = integer("height");
  // Size is required: without a positive width and height the entire entry is dropped, while a
  // missing position or flag only falls back by itself.
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  state.width = *width;
  state.height = *height;
  state.x = integer("x");
  state.y = integer("y");
  state.maximized = flag("maximized", false);
  state.visible = flag("visible", true);
  state.decorated = flag("decorated", true);
  state.fullscreen = flag("fullscreen", false);
  return state;
}

Status save_window_state(const std::filesystem::path& file, const std::string& label,
                         const WindowState& state) {
  Json json = read_json(file);
  Json entry{{"width", state.width}, {"height", state.height}};
  if (state.x) entry["x"] = *state.x;
  if (state.y) entry["y"] = *state.y;
  entry["maximized"] = state.maximized;
  entry["visible"] = state.visible;
  entry["decorated"] = state.decorated;
  entry["fullscreen"] = state.fullscreen;
  json[label] = std::move(entry);

  std::error_code ec;
  // The error is not examined here: without the folder the stream below cannot open, and the check
  // after the write reports it.
  std::filesystem::create_directories(file.parent_path(), ec);
  auto temp = file;
  // Lies beside the target, so the rename stays within one folder; the process id keeps two
  // processes from writing the same temporary file.
  temp += ".tmp-" + std::to_string(::getpid());
  {
    // The block closes the stream, and so flushes it, before the rename.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << json.dump(2);
    if (!out) return fail("Failed to write {}", temp.string());
  }
  std::filesystem::rename(temp, file, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return fail("Failed to save {}: {}", file.string(), ec.message());
  }
  return {};
}

}  // namespace kendrivel::runtime
