// The XML parts of office packages, parsed in one pass into events for a handler, through
// libxml2's SAX2 parser with entity substitution, DTD loading and network access off: an entity
// that the document declares is reported as a reference and never expanded, and nothing outside
// the part is ever read. Elements are known by their local name (after the last ":") and their
// prefix; text comes untrimmed and as it is parsed, so a parser error loses nothing before it;
// an empty-element tag is one event of its own; a parser error ends the events.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/xml_entity.h"

namespace kendrivel::preview {

struct XmlTag {
  std::string_view local_name;
  std::string_view prefix;
  bool empty = false;  // <a/>: no end event follows
  // The value of the first attribute whose local name is `name`.
  std::optional<std::string_view> attribute(std::string_view name) const;

  const void* attributes = nullptr;  // libxml2's (local name, prefix, URI, value, end) tuples
  int attribute_count = 0;
};

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(const XmlTag& tag) = 0;
  virtual void end(std::string_view local_name, std::string_view prefix) = 0;
  // Character data, the predefined entities and character references decoded.
  virtual void text(std::string_view text) = 0;
  // A reference to an entity that the document itself declares, by name.
  virtual void entity(std::string_view name) { (void)name; }

  // Ends the parse after the current event.
  void stop() { stopped_ = true; }
  bool stopped() const { return stopped_; }

 private:
  bool stopped_ = false;
};

// Gives up to `capacity` bytes of the part, 0 at its end, or an error that ends the parse.
using XmlSource = std::function<Result<size_t>(char* out, size_t capacity)>;

// Runs the parse to the end of the input, a parser error or the handler's stop. A failure of
// the source is returned, and so is a parser error ("line {n}: {libxml2's message}"), after the
// events of everything before it: readers that show what they could read ignore it, readers
// that must not show part of a grid as all of it do not.
Status parse_xml(const XmlSource& source, XmlHandler& handler);
void parse_xml(std::string_view text, XmlHandler& handler);


}  // namespace kendrivel::preview
