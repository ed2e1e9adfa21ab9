#include "preview/xml_parser.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "util/text.h"
#include "util/utf8.h"

namespace kendrivel::preview {

namespace {

// No DTD loading, no entity substitution (no XML_PARSE_NOENT), no network, no noise on stderr;
// libxml2's limits on names and nesting stay in force (no XML_PARSE_HUGE).
constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

std::string_view view(const xmlChar* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

struct Run {
  xmlParserCtxtPtr context = nullptr;
  XmlHandler* handler = nullptr;
  const XmlSource* source = nullptr;
  std::optional<Error> source_error;
  bool skip_end = false;  // the end event that libxml2 sends right after an empty-element tag
  int depth = 0;          // of the elements open
  // The line of an element below kMaxXmlDepth, which ends the parse.
  std::optional<int> too_deep_at;

  // libxml2 checks a declared entity's text the first time it is referenced, in a parser of its
  // own that reports to the same callbacks: those events are not the document's.
  static Run* of(void* context) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
    auto* run = static_cast<Run*>(ctxt->_private);
    const bool going = run && run->context == ctxt && !run->handler->stopped() && !run->too_deep_at;
    return going ? run : nullptr;
  }
  void after_event() {
    if (handler->stopped()) xmlStopParser(context);
  }
};

void on_start(void* context, const xmlChar* local_name, const xmlChar* prefix, const xmlChar*, int,
              const xmlChar**, int attribute_count, int, const xmlChar** attributes) {
  Run* run = Run::of(context);
  if (!run) return;
  if (++run->depth > kMaxXmlDepth) {
    // Refused before the handler sees it, so no reader builds anything that deep.
    run->too_deep_at = xmlSAX2GetLineNumber(context);
    xmlStopParser(run->context);
    return;
  }
  XmlTag tag;
  tag.local_name = view(local_name);
  tag.prefix = view(prefix);
  // The start tag has been read up to its closing "/>" or ">".
  const xmlChar* cur = run->context->input ? run->context->input->cur : nullptr;
  tag.empty = cur && cur[0] == '/' && cur[1] == '>';
  tag.attributes = attributes;
  tag.attribute_count = attribute_count;
  run->skip_end = tag.empty;
  run->handler->start(tag);
  run->after_event();
}

void on_end(void* context, const xmlChar* local_name, const xmlChar* prefix, const xmlChar*) {
  Run* run = Run::of(context);
  if (!run) return;
  --run->depth;
  if (std::exchange(run->skip_end, false)) return;
  run->handler->end(view(local_name), view(prefix));
  run->after_event();
}

void on_text(void* context, const xmlChar* text, int length) {
  Run* run = Run::of(context);
  if (!run) return;
  run->skip_end = false;
  run->handler->text({reinterpret_cast<const char*>(text), static_cast<size_t>(length)});
  run->after_event();
}

void on_reference(void* context, const xmlChar* name) {
  Run* run = Run::of(context);
  if (!run) return;
  run->handler->entity(view(name));
  run->after_event();
}

void ignore_cdata(void*, const xmlChar*, int) {}
void ignore_structured_error(void*, xmlErrorPtr) {}

int read_source(void* context, char* buffer, int length) {
  auto* run = static_cast<Run*>(context);
  auto n = (*run->source)(buffer, static_cast<size_t>(length));
  if (!n) {
    run->source_error = n.error();
    return -1;
  }
  return static_cast<int>(*n);
}

xmlSAXHandler make_handler() {
  xmlSAXHandler sax{};
  xmlSAXVersion(&sax, 2);  // the default SAX2 callbacks keep the document's entity declarations
  sax.startElementNs = on_start;
  sax.endElementNs = on_end;
  sax.characters = on_text;
  sax.ignorableWhitespace = on_text;
  sax.reference = on_reference;
  sax.cdataBlock = ignore_cdata;
  sax.comment = nullptr;
  sax.processingInstruction = nullptr;
  sax.warning = nullptr;
  sax.error = nullptr;
  sax.serror = ignore_structured_error;
  return sax;
}

}  // namespace

std::optional<std::string_view> XmlTag::attribute(std::string_view name) const {
  const auto* values = static_cast<const xmlChar* const*>(attributes);
  for (int i = 0; i < attribute_count; ++i) {
    const xmlChar* const* attribute = values + 5 * i;
    if (view(attribute[0]) == name) {
      return std::string_view(reinterpret_cast<const char*>(attribute[3]),
                              static_cast<size_t>(attribute[4] - attribute[3]));
    }
  }
  return std::nullopt;
}

Status parse_xml(const XmlSource& source, XmlHandler& handler) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  static xmlSAXHandler sax = make_handler();
  Run run;
  run.handler = &handler;
  run.source = &source;
  xmlParserCtxtPtr ctxt =
      xmlCreateIOParserCtxt(&sax, nullptr, read_source, nullptr, &run, XML_CHAR_ENCODING_UTF8);
  if (!ctxt) return fail("cannot start the XML parser");
  xmlCtxtUseOptions(ctxt, kOptions);
  run.context = ctxt;
  ctxt->_private = &run;
  xmlParseDocument(ctxt);
  // A part that is not well-formed ends the parse where it breaks; the handler's own stop is
  // no error.
  std::optional<std::string> broken;
  if (run.too_deep_at) {
    broken = fmt::format("line {}: elements nested deeper than {} levels", *run.too_deep_at,
                         kMaxXmlDepth);
  } else if (!ctxt->wellFormed && !handler.stopped()) {
    const xmlError& error = ctxt->lastError;
    broken = fmt::format("line {}: {}", error.line,
                         error.message ? trim_unicode_space(error.message) : std::string_view("not well-formed"));
  }
  if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
  xmlFreeParserCtxt(ctxt);
  if (run.source_error) return std::unexpected(*run.source_error);
  if (broken) return fail(ErrorCode::kDataLoss, std::move(*broken));
  return {};
}

void parse_xml(std::string_view text, XmlHandler& handler) {
  XmlSource source = [&text](char* out, size_t capacity) -> Result<size_t> {
    const size_t n = std::min(text.size(), capacity);
    std::copy_n(text.data(), n, out);
    text.remove_prefix(n);
    return n;
  };
  (void)parse_xml(source, handler);
}

}  // namespace kendrivel::preview
