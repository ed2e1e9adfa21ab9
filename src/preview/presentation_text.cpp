/*
 * Turns a pptx package into slide previews that share one text budget. extract_pptx_slides checks
 * the file's size, lists the numbered slide and notes parts, reads the notes of the slides it will
 * show, then reads those slides. Each slide part streams through a SlideReader, and assemble_slide
 * sorts the resulting shapes into title, subtitle and body. The order matters for the TextBudget:
 * notes draw on it first, and notes that do not fit are left out, while a slide that does not fit
 * fails the whole request.
 */
#include "preview/presentation_text.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "preview/office_package.h"
#include "preview/paragraph_text.h"
#include "preview/size_guard.h"
#include "preview/xml_parser.h"
#include "util/expected_macros.h"
#include "util/text.h"

namespace kendrivel::preview {

void to_json(Json& json, const SlideParagraph& paragraph) {
  json = Json{{"text", paragraph.text}, {"level", paragraph.level}};
}

void to_json(Json& json, const SlidePreview& slide) {
  // An absent text becomes an explicit null, so the key is still present in the slide's object.
  const auto optional = [](const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
  };
  json = Json{{"slideNumber", slide.slide_number},
              {"title", optional(slide.title)},
              {"subtitle", optional(slide.subtitle)},
              {"body", slide.body},
              {"notes", optional(slide.notes)}};
}

void to_json(Json& json, const PresentationPreview& preview) {
  json = Json{{"slides", preview.slides},
              {"totalSlides", preview.total_slides},
              {"truncated", preview.truncated}};
}

// The phrase may stand anywhere in the text and in any letter case: "CLICK TO ADD TEXT here"
// counts as a prompt too.
bool is_placeholder_prompt(std::string_view text) {
  const std::string lower = unicode_lower(text);
  return lower.find("click to add notes") != std::string::npos ||
         lower.find("click to add text") != std::string::npos;
}

namespace {

// What each paragraph costs the reply's text budget besides its text.
constexpr uint64_t kParagraphCost = 32;

// The text budget of one reply, shared by its notes and slides.
class TextBudget {
 public:
  // Cannot wrap: only take() raises used_, and only after fits() has agreed, so used_ stays within
  // the limit.
  size_t room() const { return static_cast<size_t>(kPresentationTextLimit - used_); }
  // Takes a paragraph's cost; false, taking nothing, when it does not fit.
  bool take(const TrimmedText& text) {
    // A kept part shorter than the length means that the text was cut off at its `keep` bound and
    // is incomplete. A 100-byte paragraph that fits costs 132 bytes.
    if (text.kept().size() < text.length() || !fits(text.length())) return false;
    used_ += text.length() + kParagraphCost;
    return true;
  }
  // Whether a paragraph of `length` bytes would still fit.
  bool fits(uint64_t length) const {
    return length + kParagraphCost <= kPresentationTextLimit - used_;
  }

 private:
  uint64_t used_ = 0;
};

struct NumberedPart {
  uint64_t number;
  std::string name;
};

// N of "{prefix}{N}.xml": an optional "+" and decimal digits that fit 64 bits.
std::optional<uint64_t> part_number(std::string_view name, std::string_view prefix) {
  constexpr std::string_view kSuffix = ".xml";
  if (!name.starts_with(prefix) || !name.ends_with(kSuffix)) return std::nullopt;
  // Keeps the length subtraction below from wrapping. "ppt/slides/slide12.xml" leaves "12" to
  // parse.
  if (name.size() < prefix.size() + kSuffix.size()) return std::nullopt;
  return parse_decimal<uint64_t>(
      name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size()));
}

// kNone is a shape in which no placeholder was recognised; its text goes to the body just like
// that of kBody, while kIgnored text is dropped.
enum class Role { kNone, kTitle, kSubtitle, kIgnored, kBody };

// A placeholder without a type, or with a type not named here, counts as body text.
Role role_of_placeholder(const XmlTag& tag) {
  const auto type = tag.attribute("type");
  if (!type) return Role::kBody;
  if (*type == "title" || *type == "ctrTitle") return Role::kTitle;
  if (*type == "subTitle") return Role::kSubtitle;
  if (*type == "dt" || *type == "ftr" || *type == "sldNum") return Role::kIgnored;
  return Role::kBody;
}

struct Shape {
  Role role = Role::kNone;
  std::vector<SlideParagraph> paragraphs;
};

// One pass over a slide part: its shapes in document order, each with its placeholder role
// and its paragraphs.
class SlideReader final : public XmlHandler {
 public:
  // The budget is held by reference, so it must outlive the reader.
  explicit SlideReader(TextBudget& budget) : budget_(budget) {}

  bool over_budget() const { return over_budget_; }
  std::vector<Shape> finish() && { return std::move(shapes_); }

  void start(const XmlTag& tag) override {
    const std::string_view name = tag.local_name;
    // A self-closing element has no content, so it must not raise the flags below, which are
    // lowered by an end tag. Only its attributes matter.
    if (tag.empty) {
      if (name == "ph" && in_shape_props_) {
        role_ = role_of_placeholder(tag);
      } else if (name == "pPr" && tag.prefix == "a" && in_paragraph_) {
        read_level(tag);
      }
      return;
    }
    // Each shape starts afresh; paragraphs gathered outside a shape since the last one closed are
    // dropped here.
    if (name == "sp" && (tag.prefix.empty() || tag.prefix == "p")) {
      paragraphs_.clear();
      in_shape_ = true;
      role_ = Role::kNone;
    } else if (name == "nvSpPr") {
      in_shape_props_ = true;
    } else if (tag.prefix == "a" && name == "p") {
      // The room is asked for anew each time because every paragraph taken shrinks it.
      buffer_.clear(budget_.room());
      level_ = 0;
      in_paragraph_ = true;
    } else if (tag.prefix == "a" && name == "pPr" && in_paragraph_) {
      read_level(tag);
    } else if (tag.prefix == "a" && name == "t") {
      in_text_ = true;
    }
  }

  void end(std::string_view name, std::string_view prefix) override {
    if (name == "sp" && (prefix.empty() || prefix == "p")) {
      // A shape is recorded at its end tag, even without paragraphs; std::exchange leaves the list
      // empty for the next one.
      if (in_shape_) shapes_.push_back({role_, std::exchange(paragraphs_, {})});
      role_ = Role::kNone;
      in_shape_ = false;
    } else if (name == "nvSpPr") {
      in_shape_props_ = false;
    } else if (prefix == "a" && name == "p") {
      // Blank paragraphs are skipped and cost no budget.
      if (in_paragraph_ && !buffer_.empty()) {
        if (budget_.take(buffer_)) {
          paragraphs_.push_back({std::string(buffer_.kept()), level_});
        } else {
          over_budget_ = true;
          stop();
        }
      }
      buffer_.clear(budget_.room());
      in_paragraph_ = false;
    } else if (prefix == "a" && name == "t") {
      in_text_ = false;
    }
  }

  void text(std::string_view text) override {
    if (in_text_) append(text);
  }

  void entity(std::string_view name) override {
    if (!in_text_) return;
    // A reference that does not resolve adds nothing to the text.
    if (auto text = resolve_xml_entity(name)) append(*text);
  }

 private:
  void append(std::string_view text) {
    buffer_.append(text);
    // A paragraph only grows: once it cannot fit, the slide is refused without reading on.
    if (!budget_.fits(buffer_.length())) {
      over_budget_ = true;
      stop();
    }
  }

  void read_level(const XmlTag& tag) {
    // Without "lvl" the 0 set at the paragraph's start stands; a value that does not parse as a
    // uint8_t gives 0 as well.
    if (auto value = tag.attribute("lvl")) level_ = parse_decimal<uint8_t>(*value).value_or(0);
  }

  TextBudget& budget_;
  std::vector<Shape> shapes_;
  std::vector<SlideParagraph> paragraphs_;
  TrimmedText buffer_;
  uint8_t level_ = 0;
  Role role_ = Role::kNone;
  bool in_shape_ = false;
  bool in_paragraph_ = false;
  bool in_text_ = false;
  bool in_shape_props_ = false;
  bool over_budget_ = false;
};

std::string join_lines(const std::vector<SlideParagraph>& paragraphs) {
  std::string joined;
  for (const SlideParagraph& paragraph : paragraphs) {
    // SlideReader stores only paragraphs with text, so an empty `joined` can only mean the first
    // line.
    if (!joined.empty()) joined += '\n';
    joined += paragraph.text;
  }
  return joined;
}

SlidePreview assemble_slide(uint64_t number, std::vector<Shape> shapes) {
  SlidePreview slide;
  slide.slide_number = number;
  for (Shape& shape : shapes) {
    switch (shape.role) {
      case Role::kTitle:
      case Role::kSubtitle: {
        auto& field = shape.role == Role::kTitle ? slide.title : slide.subtitle;
        // The first title or subtitle shape with text wins. One without paragraphs leaves the
        // field open for a later shape, and further ones are dropped.
        if (!field && !shape.paragraphs.empty()) field = join_lines(shape.paragraphs);
        break;
      }
      case Role::kIgnored:
        break;
      case Role::kNone:
      case Role::kBody:
        std::move(shape.paragraphs.begin(), shape.paragraphs.end(), std::back_inserter(slide.body));
        break;
    }
  }
  return slide;
}

// The notes text of one notes part, or nothing when it cannot be read, holds only prompts or
// does not fit the budget.
std::optional<std::string> read_notes(const indexer::ZipReader& package, const std::string& name,
                                      TextBudget& budget) {
  const indexer::ZipMember* member = package.find(name);
  // Notes are optional: a missing or unreadable part costs the slide its notes but raises no
  // error.
  if (!member) return std::nullopt;
  auto part = PartStream::open(package, *member);
  if (!part) return std::nullopt;
  std::string joined;
  bool over_budget = false;
  // The callback has to stop the scanner that it is itself passed to, so it goes through this
  // pointer, set once the scanner exists and before parsing starts.
  ParagraphScanner* scanning = nullptr;
  ParagraphScanner scanner([&] { return budget.room(); },
                           [&](const TrimmedText& text) {
                             // Prompts are skipped before take(), so they cost nothing. The flag
                             // is tested as well because scanner.finish() may hand on one more
                             // paragraph after stop().
                             if (over_budget || is_placeholder_prompt(text.kept())) return;
                             if (!budget.take(text)) {
                               over_budget = true;
                               scanning->stop();
                               return;
                             }
                             if (!joined.empty()) joined += '\n';
                             joined += text.kept();
                           });
  scanning = &scanner;
  (void)parse_xml(part->source(), scanner);
  scanner.finish();
  // An error from the part's own finish() discards the text already gathered.
  if (over_budget || part->finish()) return std::nullopt;
  std::string notes(trim_unicode_space(joined));
  if (notes.empty()) return std::nullopt;
  return notes;
}

}  // namespace

Result<PresentationPreview> extract_pptx_slides(const std::string& path,
                                                std::optional<uint64_t> max_slides) {
  RETURN_IF_ERROR(guard_preview_size(path, kOfficePreviewLimit, "Presentation"));
  ASSIGN_OR_RETURN(auto package, open_package(path, "presentation"));

  std::vector<NumberedPart> slide_parts;
  std::vector<NumberedPart> notes_parts;
  for (const indexer::ZipMember& member : package.members()) {
    std::string name = member.name();
    if (auto n = part_number(name, "ppt/slides/slide")) {
      slide_parts.push_back({*n, std::move(name)});
    } else if (auto notes = part_number(name, "ppt/notesSlides/notesSlide")) {
      notes_parts.push_back({*notes, std::move(name)});
    }
  }
  // Sorting by number puts slide 2 before slide 10, which sorting by name would not. Parts with
  // equal numbers, such as "slide2.xml" and "slide+2.xml", keep their order in the package.
  std::stable_sort(
      slide_parts.begin(), slide_parts.end(),
      [](const NumberedPart& a, const NumberedPart& b) { return a.number < b.number; });
  // A limit of 0 reads no slide, yet still reports the total and marks a presentation with slides
  // as truncated.
  const uint64_t limit = max_slides.value_or(50);
  const size_t read_count = static_cast<size_t>(std::min<uint64_t>(limit, slide_parts.size()));

  // Notes of slides that are not read would never be shown: they are not held.
  TextBudget budget;
  std::map<uint64_t, std::string> notes_by_number;
  std::unordered_set<uint64_t> read_numbers;
  for (size_t i = 0; i < read_count; ++i) read_numbers.insert(slide_parts[i].number);
  for (const NumberedPart& notes : notes_parts) {
    if (!read_numbers.contains(notes.number)) continue;
    if (auto text = read_notes(package, notes.name, budget)) {
      // If two notes parts carry the same number, the later readable one replaces the earlier.
      notes_by_number[notes.number] = std::move(*text);
    }
  }

  PresentationPreview preview;
  preview.total_slides = slide_parts.size();
  preview.truncated = preview.total_slides > limit;
  for (size_t i = 0; i < read_count; ++i) {
    const NumberedPart& slide = slide_parts[i];
    // The name was taken from this package's own member list, which is why the result is used
    // without a null check.
    const indexer::ZipMember* member = package.find(slide.name);
    ASSIGN_OR_RETURN(auto part, PartStream::open(package, *member),
                     fmt::format("Cannot read slide {}", slide.number));
    // The result of parse_xml is ignored: a slide whose XML breaks off keeps the shapes closed up
    // to that point.
    SlideReader reader(budget);
    (void)parse_xml(part.source(), reader);
    // Over the limit the reply is refused whatever follows, so the rest is not inflated.
    if (reader.over_budget()) {
      return fail(
          "Cannot read slide {} content: the presentation's text is over the {} MiB "
          "preview limit",
          slide.number, kPresentationTextLimit >> 20);
    }
    // Checked after the budget, because a reader that stopped early has left the rest of the part
    // unread. Unlike with notes, an error here fails the whole request.
    if (auto error = part.finish()) {
      return fail("Cannot read slide {} content: {}", slide.number, error->message());
    }
    SlidePreview read = assemble_slide(slide.number, std::move(reader).finish());
    // extract() takes the entry out of the map, so of two slides with the same number only the
    // first gets the notes.
    if (auto notes = notes_by_number.extract(slide.number)) read.notes = std::move(notes.mapped());
    preview.slides.push_back(std::move(read));
  }
  return preview;
}

}  // namespace kendrivel::preview
