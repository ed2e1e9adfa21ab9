/*
 * Turns the main part of a docx package into paragraphs of formatted runs, kept within a byte
 * budget, and writes such a preview as JSON. The numbering part is read first, because the
 * document pass must know which lists are ordered before it meets a list paragraph. That pass is
 * driven by parser events: tags set and clear flags for where the parser stands, text gathers in a
 * pending run, and finished runs join their paragraph. At its end a paragraph with visible text is
 * either added whole or, when over the budget, ends the pass.
 */
#include "preview/document_structure.h"

#include <algorithm>
#include <unordered_map>

#include "preview/office_package.h"
#include "preview/size_guard.h"
#include "preview/text_file.h"
#include "preview/xml_parser.h"
#include "util/expected_macros.h"
#include "util/text.h"
#include "util/utf8.h"

namespace kendrivel::preview {

void to_json(Json& json, const RunFormatting& formatting) {
  json = Json{{"bold", formatting.bold},
              {"italic", formatting.italic},
              {"underline", formatting.underline}};
}

void to_json(Json& json, const DocumentRun& run) {
  json = Json{{"text", run.text}, {"formatting", run.formatting}};
}

// The level is written just for headings and list items, and the ordered flag just for list items,
// so a reader of the JSON must look at the type first.
void to_json(Json& json, const ParagraphStyle& style) {
  switch (style.kind) {
    case ParagraphStyle::Kind::kHeading:
      json = Json{{"type", "heading"}, {"level", style.level}};
      break;
    case ParagraphStyle::Kind::kListItem:
      json = Json{{"type", "listItem"}, {"ordered", style.ordered}, {"level", style.level}};
      break;
    case ParagraphStyle::Kind::kBody:
      json = Json{{"type", "body"}};
      break;
  }
}

void to_json(Json& json, const DocumentParagraph& paragraph) {
  json = Json{{"runs", paragraph.runs}, {"style", paragraph.style}};
}

// The total is the number of paragraphs kept, so in a truncated preview it does not count those
// left out.
void to_json(Json& json, const DocumentPreview& preview) {
  json = Json{{"paragraphs", preview.paragraphs},
              {"totalParagraphs", preview.paragraphs.size()},
              {"truncated", preview.truncated}};
}

// Maps a style name to a heading level from 1 to 6, without regard to case or spaces: "Heading 2"
// and "heading2" both give 2, while "Heading 9" is brought down to 6 and "Heading 0" up to 1. A
// bare "heading", or one followed by something other than a number that fits, is no heading style.
std::optional<uint8_t> heading_level_from_style(std::string_view style) {
  const std::string lower = unicode_lower(style);
  if (lower == "title") return 1;
  if (lower == "subtitle") return 2;
  std::string compact;
  std::copy_if(lower.begin(), lower.end(), std::back_inserter(compact),
               [](char c) { return c != ' '; });
  constexpr std::string_view kHeading = "heading";
  if (!compact.starts_with(kHeading) || compact.size() == kHeading.size()) return std::nullopt;
  const auto level = parse_decimal<uint8_t>(std::string_view(compact).substr(kHeading.size()));
  if (!level) return std::nullopt;
  return std::clamp<uint8_t>(*level, 1, 6);
}

namespace {

// True at the first character that is not white space. A byte that does not decode counts as text,
// so a paragraph holding damaged characters is not taken for a blank one.
bool has_text(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8_char(text, i);
    if (!c.valid || !is_white_space(c.code_point)) return true;
    i += c.length;
  }
  return false;
}

template <typename T>
std::optional<T> number_attribute(const XmlTag& tag) {
  const auto value = tag.attribute("val");
  return value ? parse_decimal<T>(*value) : std::nullopt;
}

// Which numbering instances are ordered lists, from "word/numbering.xml": an abstract
// definition with any bullet level makes every list that uses it a bullet list.
class NumberingReader final : public XmlHandler {
 public:
  // Joins the two maps after the parse, so the order of definitions and instances in the part does
  // not matter. If abstract definition 3 has a bullet level and instance 5 refers to 3, instance 5
  // comes out as not ordered. An instance whose definition was not found counts as ordered.
  std::unordered_map<uint32_t, bool> ordered_by_instance() const {
    std::unordered_map<uint32_t, bool> ordered;
    for (const auto& [instance, abstract] : instances_) {
      const auto it = bullets_.find(abstract);
      ordered.emplace(instance, it == bullets_.end() || !it->second);
    }
    return ordered;
  }

  void start(const XmlTag& tag) override {
    if (tag.empty) {
      if (tag.local_name == "numFmt" && in_abstract_) {
        // One bullet level is enough, and later levels do not clear the flag. Formats outside an
        // abstract definition, such as overrides inside an instance, are not looked at.
        if (tag.attribute("val") == "bullet") bullet_ = true;
      } else if (tag.local_name == "abstractNumId" && instance_) {
        if (auto abstract = number_attribute<uint32_t>(tag)) instance_->second = *abstract;
      }
      return;
    }
    if (tag.local_name == "abstractNum") {
      in_abstract_ = true;
      bullet_ = false;
      const auto id = tag.attribute("abstractNumId");
      abstract_id_ = id ? parse_decimal<uint32_t>(*id) : std::nullopt;
    } else if (tag.local_name == "num") {
      const auto id = tag.attribute("numId");
      const auto number = id ? parse_decimal<uint32_t>(*id) : std::nullopt;
      // The first instance of an id counts; a later one is read into nothing.
      instance_ = nullptr;
      if (number) {
        auto [it, inserted] = instances_.emplace(*number, 0);
        // The pointer stays good while more instances are added, because an unordered_map does not
        // move its elements when it grows.
        if (inserted) instance_ = &*it;
      }
    }
  }

  void end(std::string_view local_name, std::string_view) override {
    if (local_name == "abstractNum" && in_abstract_) {
      if (abstract_id_) bullets_[*abstract_id_] = bullet_;
      in_abstract_ = false;
    } else if (local_name == "num") {
      instance_ = nullptr;
    }
  }

  void text(std::string_view) override {}

 private:
  std::unordered_map<uint32_t, bool> bullets_;        // abstract id -> bullet list
  std::unordered_map<uint32_t, uint32_t> instances_;  // instance id -> abstract id
  bool in_abstract_ = false;
  bool bullet_ = false;
  std::optional<uint32_t> abstract_id_;
  std::pair<const uint32_t, uint32_t>* instance_ = nullptr;
};

// The document pass. Only the properties written on each paragraph and run are read. The text
// of a paragraph is held only while it can still fit the budget, so a paragraph that inflates
// to gigabytes costs no more memory than the budget.
class StructureReader final : public XmlHandler {
 public:
  StructureReader(uint64_t budget, std::unordered_map<uint32_t, bool> ordered)
      : budget_(budget), ordered_(std::move(ordered)) {}

  DocumentPreview finish() && { return std::move(result_); }

  void start(const XmlTag& tag) override {
    const std::string_view name = tag.local_name;
    // An empty element has no content, so it opens no state and can only carry a property. An
    // empty paragraph, run or text element therefore leaves no trace.
    if (tag.empty) {
      if (name == "ilvl" || name == "numId") {
        if (in_num_pr_) numbering_property(tag);
      } else {
        property(tag);
      }
      return;
    }
    const bool word = tag.prefix.empty() || tag.prefix == "w";
    if (name == "p" && word) {
      begin_paragraph();
    } else if (name == "r" && word && in_paragraph_) {
      begin_run();
    } else if (name == "t" && word && in_run_) {
      in_text_ = true;
    } else if (name == "pPr" && word && in_paragraph_) {
      // Paragraph properties may hold run properties for the paragraph mark. Those come outside a
      // run, so in_rpr_ stays false and their bold or italic does not reach the text.
      in_ppr_ = true;
    } else if (name == "rPr" && word && in_run_) {
      in_rpr_ = true;
    } else if (name == "numPr" && in_ppr_) {
      in_num_pr_ = true;
    } else {
      property(tag);
    }
  }

  void end(std::string_view name, std::string_view prefix) override {
    if (name == "t") {
      in_text_ = false;
    } else if (name == "rPr") {
      in_rpr_ = false;
    } else if (name == "numPr") {
      in_num_pr_ = false;
    } else if (name == "pPr" && in_ppr_) {
      // The kind is settled once the properties are complete, since the style, outline level and
      // numbering may each come in any order. A paragraph without properties keeps the default
      // style set at its start.
      decide_kind();
      in_ppr_ = false;
    } else if (name == "r" && in_run_) {
      end_run();
    } else if (name == "p" && (prefix.empty() || prefix == "w") && in_paragraph_) {
      end_paragraph();
    }
  }

  void text(std::string_view text) override {
    if (in_text_) capture(text);
  }

  // A reference splits the text around it, so a single text element can reach capture in several
  // pieces. A name that does not resolve adds nothing.
  void entity(std::string_view name) override {
    if (!in_text_) return;
    if (auto text = resolve_xml_entity(name)) capture(*text);
  }

 private:
  struct PendingRun {
    std::string text;     // held while it fits the budget
    uint64_t length = 0;  // of the whole text
    bool has_text = false;
    RunFormatting formatting;
  };

  // Cannot wrap below zero: used_ grows only by paragraphs that fit into this room.
  uint64_t room() const { return budget_ - used_; }

  // Everything gathered for the previous paragraph is reset here, so that its heading, list or
  // length cannot carry over to the next.
  void begin_paragraph() {
    runs_.clear();
    style_ = {};
    style_heading_.reset();
    outline_heading_.reset();
    instance_.reset();
    list_level_.reset();
    paragraph_length_ = 0;
    paragraph_has_text_ = false;
    in_paragraph_ = true;
  }

  void begin_run() {
    run_ = {};
    in_run_ = true;
  }

  // Lengths are counted even when the text is no longer held, so once the paragraph is over the
  // limit no later piece can seem to fit. With 40 bytes of room and 30 already in the paragraph, a
  // run of 15 is dropped, since 45 is more than 40.
  void capture(std::string_view text) {
    if (!run_.has_text) run_.has_text = has_text(text);
    run_.length += text.size();
    if (paragraph_length_ + run_.length <= room()) {
      run_.text.append(text);
    } else {
      run_.text.clear();
    }
  }

  void end_run() {
    if (run_.length > 0) {
      paragraph_length_ += run_.length;
      paragraph_has_text_ = paragraph_has_text_ || run_.has_text;
      if (paragraph_length_ <= room()) {
        runs_.push_back({std::move(run_.text), run_.formatting});
      } else {
        runs_.clear();  // the paragraph can no longer fit: its text is not worth holding
      }
    }
    run_.text.clear();
    run_.length = 0;
    in_run_ = false;
  }

  void end_paragraph() {
    // A paragraph of nothing but white space is left out and costs no budget, however long it is.
    if (paragraph_has_text_) {
      if (paragraph_length_ > room()) {
        // A paragraph is never cut in the middle. The first one with visible text that does not
        // fit ends the preview, even if shorter ones follow, so the result is an unbroken
        // beginning of the document.
        result_.truncated = true;
        stop();
      } else {
        result_.paragraphs.push_back({std::move(runs_), style_});
        used_ += paragraph_length_;
      }
    }
    runs_.clear();
    in_paragraph_ = false;
  }

  // A heading style wins over an outline level, and both win over numbering, so a numbered heading
  // is shown as a heading. A list whose instance is unknown counts as unordered, and one without a
  // level is at level 0.
  void decide_kind() {
    if (style_heading_) {
      style_ = {ParagraphStyle::Kind::kHeading, *style_heading_, false};
    } else if (outline_heading_) {
      style_ = {ParagraphStyle::Kind::kHeading, *outline_heading_, false};
    } else if (instance_) {
      const auto it = ordered_.find(*instance_);
      style_ = {ParagraphStyle::Kind::kListItem, list_level_.value_or(0),
                it != ordered_.end() && it->second};
    }
  }

  // "b", "i", "u", "pStyle" and "outlineLvl", as start or empty-element tags.
  void property(const XmlTag& tag) {
    const std::string_view name = tag.local_name;
    if (in_rpr_ && (name == "b" || name == "i" || name == "u")) {
      const auto value = tag.attribute("val");
      // A property without a value is on. One switched off returns early and leaves the flag as it
      // was, which is false from the start of the run.
      const bool off = name == "u" ? value == "none" : (value == "0" || value == "false");
      if (off) return;
      (name == "b"   ? run_.formatting.bold
       : name == "i" ? run_.formatting.italic
                     : run_.formatting.underline) = true;
    } else if (in_ppr_ && name == "pStyle") {
      if (auto value = tag.attribute("val")) style_heading_ = heading_level_from_style(*value);
    } else if (in_ppr_ && name == "outlineLvl") {
      if (auto level = number_attribute<uint8_t>(tag)) {
        // Outline levels count from 0, so 0 becomes heading 1 and 2 becomes heading 3. The sum is
        // an int, so a value of 255 cannot wrap to 0 before the cap of 6 applies.
        outline_heading_ = static_cast<uint8_t>(std::min(*level + 1, 6));
      }
    }
  }

  void numbering_property(const XmlTag& tag) {
    if (!tag.attribute("val")) return;
    if (tag.local_name == "ilvl") {
      list_level_ = number_attribute<uint8_t>(tag);
    } else if (auto id = number_attribute<uint32_t>(tag)) {
      // Instance 0 stands for no list and is not stored, so it does not make the paragraph a list
      // item.
      if (*id != 0) instance_ = id;
    } else {
      instance_.reset();
    }
  }

  const uint64_t budget_;
  const std::unordered_map<uint32_t, bool> ordered_;
  DocumentPreview result_;
  uint64_t used_ = 0;

  bool in_paragraph_ = false;
  std::vector<DocumentRun> runs_;
  ParagraphStyle style_;
  std::optional<uint8_t> style_heading_;
  std::optional<uint8_t> outline_heading_;
  std::optional<uint32_t> instance_;
  std::optional<uint8_t> list_level_;
  uint64_t paragraph_length_ = 0;  // of every run text so far, held or not
  bool paragraph_has_text_ = false;

  bool in_run_ = false;
  PendingRun run_;

  bool in_ppr_ = false;
  bool in_num_pr_ = false;
  bool in_rpr_ = false;
  bool in_text_ = false;
};

std::unordered_map<uint32_t, bool> read_list_kinds(const indexer::ZipReader& package) {
  // Without a numbering part the map is empty, and list paragraphs then come out as unordered.
  const auto numbering = read_optional_part(package, "word/numbering.xml");
  if (!numbering || numbering->empty()) return {};
  NumberingReader reader;
  parse_xml(*numbering, reader);
  return reader.ordered_by_instance();
}

}  // namespace

Result<DocumentPreview> extract_docx_structure(const std::string& path,
                                               std::optional<uint64_t> max_bytes) {
  // The size is checked before the package is opened, so a file over the limit costs no unpacking.
  RETURN_IF_ERROR(guard_preview_size(path, kOfficePreviewLimit, "Document"));
  ASSIGN_OR_RETURN(auto package, open_package(path, "document"));
  auto list_kinds = read_list_kinds(package);

  const indexer::ZipMember* member = package.find("word/document.xml");
  Result<PartStream> part = fail("missing");
  if (member) part = PartStream::open(package, *member);
  // A part that is there but cannot be opened gives the same message as a missing one.
  if (!part) return fail("Not a valid docx file (missing word/document.xml)");

  StructureReader reader(max_bytes.value_or(kDefaultPreviewBytes), std::move(list_kinds));
  (void)parse_xml(part->source(), reader);
  // The outcome of the parse itself is not used, so paragraphs gathered before it ended still
  // count. A failure reported by the part stream discards them and fails the whole request.
  if (auto error = part->finish())
    return fail("Cannot read document content: {}", error->message());
  return std::move(reader).finish();
}

}  // namespace kendrivel::preview
