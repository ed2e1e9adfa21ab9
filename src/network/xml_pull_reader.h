// A pull reader over an XML reply held in memory (libxml2's text reader) that never loads
// anything from outside it (no network, no external entities) and keeps the first error it
// reports. The WebDAV multistatus and the S3 replies are read with it.
#pragma once

#include <libxml/xmlreader.h>

#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "util/xml_entity.h"

namespace kendrivel::network {

struct ReaderFree {
  void operator()(xmlTextReader* reader) const { xmlFreeTextReader(reader); }
};

// A pull reader over the body that never loads anything from outside it (no network, no
// external entities) and keeps the first error it reports.
class PullReader {
 public:
  // libxml2 stops near the same depth unless told XML_PARSE_HUGE; the bound holds here whatever
  // the library's build.
  static constexpr int kMaxDepth = kMaxXmlDepth;

  explicit PullReader(std::string_view body)
      : reader_(xmlReaderForMemory(body.data(), static_cast<int>(body.size()), nullptr, "UTF-8",
                                   XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)) {
    if (reader_) xmlTextReaderSetStructuredErrorHandler(reader_.get(), &PullReader::on_error, this);
  }

  // 1 for a node, 0 at the end, -1 on an error.
  int next() {
    if (!reader_) return -1;
    const int read = xmlTextReaderRead(reader_.get());
    if (read == 1 && xmlTextReaderDepth(reader_.get()) > kMaxDepth) {
      if (error_.empty()) error_ = fmt::format("XML nested deeper than {} levels", kMaxDepth);
      return -1;
    }
    return read;
  }
  int type() const { return xmlTextReaderNodeType(reader_.get()); }
  bool is_empty() const { return xmlTextReaderIsEmptyElement(reader_.get()) == 1; }

  // The element's name after any prefix.
  std::string_view local_name() const {
    const xmlChar* name = xmlTextReaderConstName(reader_.get());
    std::string_view text = name != nullptr ? reinterpret_cast<const char*>(name) : "";
    size_t colon = text.find(':');
    return colon == text.npos ? text : text.substr(colon + 1);
  }
  std::string_view value() const {
    const xmlChar* value = xmlTextReaderConstValue(reader_.get());
    return value != nullptr ? reinterpret_cast<const char*>(value) : "";
  }
  std::string error() const { return error_.empty() ? "the reader stopped" : error_; }

 private:
  static void on_error(void* self, xmlError* error) {
    auto& reader = *static_cast<PullReader*>(self);
    if (!reader.error_.empty() || error == nullptr || error->level < XML_ERR_ERROR) return;
    std::string message = error->message != nullptr ? error->message : "malformed XML";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
      message.pop_back();
    }
    reader.error_ = fmt::format("{} at line {}", message, error->line);
  }

  std::unique_ptr<xmlTextReader, ReaderFree> reader_;
  std::string error_;
};

}  // namespace kendrivel::network
