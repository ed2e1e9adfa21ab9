// The text of a presentation (pptx) for the preview pane: each slide's title, subtitle, body
// paragraphs with their outline levels and speaker notes, slides in the order of their numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::preview {

// The most text (of every slide and notes paragraph kept, each counted with a small overhead)
// that one reply holds, so that a slide which inflates to gigabytes cannot exhaust memory. Real
// decks hold a small fraction of it.
inline constexpr uint64_t kPresentationTextLimit = 16ull << 20;

struct SlideParagraph {
  std::string text;  // trimmed, never empty
  uint8_t level = 0;
};

struct SlidePreview {
  uint64_t slide_number = 0;
  std::optional<std::string> title;
  std::optional<std::string> subtitle;
  std::vector<SlideParagraph> body;
  std::optional<std::string> notes;
};

struct PresentationPreview {
  std::vector<SlidePreview> slides;
  uint64_t total_slides = 0;  // every slide part, read or not
  bool truncated = false;     // total_slides is over the slide limit
};

void to_json(Json& json, const SlideParagraph& paragraph);
void to_json(Json& json, const SlidePreview& slide);
void to_json(Json& json, const PresentationPreview& preview);

// The first `max_slides` slides (50 when absent) of "ppt/slides/slide{N}.xml", each with the
// notes of "ppt/notesSlides/notesSlide{N}.xml"; slides and notes pair by N alone.
Result<PresentationPreview> extract_pptx_slides(const std::string& path,
                                                std::optional<uint64_t> max_slides);

// The prompt text of an empty placeholder ("Click to add notes", "Click to add text").
bool is_placeholder_prompt(std::string_view text);

}  // namespace kendrivel::preview
