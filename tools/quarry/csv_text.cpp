#include "tools/quarry/csv_text.h"

#include "evtx/map/sable.h"

namespace quarry {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

void CSVRow::BeginField() {
  if (!first_) out_.push_back(',');
  first_ = false;
  fieldStart_ = out_.size();
  quoted_ = false;
}

void CSVRow::Put(std::string_view text) {
  size_t from = 0;  // start of the plain run not yet copied
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == ',' || c == '\r' || c == '\n') {
        quoted_ = true;
      } else if (c == '"') {
        quoted_ = true;
        // The quote itself is copied with the run; its double goes here.
        out_.append(text.substr(from, i + 1 - from));
        out_.push_back('"');
        from = i + 1;
      }
      ++i;
      continue;
    }
    const size_t len = evtx::ValidUTF8SequenceLength(text.substr(i));
    if (len > 0) {
      i += len;
      continue;
    }
    out_.append(text.substr(from, i - from));
    out_.append(kReplacement);
    from = ++i;
  }
  out_.append(text.substr(from));
}

void CSVRow::EndField() {
  if (!quoted_) return;
  out_.insert(fieldStart_, 1, '"');
  out_.push_back('"');
}

}  // namespace quarry
