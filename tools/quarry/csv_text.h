// Rows of comma-separated values as RFC 4180 has them: a field holding a
// comma, a double quote, a carriage return or a line feed is put between
// double quotes, its quotes doubled; every row ends with CR LF. Text is
// UTF-8, bytes that begin no valid sequence written as U+FFFD, as the JSON
// form writes them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarry {

inline constexpr std::string_view kCSVRowEnd = "\r\n";

// Writes one row into the end of `out`, field by field: a field's text may
// come in several pieces, and whether it needs quotes is known only at its
// end, when the opening quote is put in front of what was written.
class CSVRow {
 public:
  explicit CSVRow(std::string& out) : out_(out) {}
  CSVRow(const CSVRow&) = delete;
  CSVRow& operator=(const CSVRow&) = delete;

  void BeginField();
  // Text of the open field.
  void Put(std::string_view text);
  void EndField();
  // A whole field.
  void Field(std::string_view text) {
    BeginField();
    Put(text);
    EndField();
  }
  // After the last field.
  void End() { out_.append(kCSVRowEnd); }

 private:
  std::string& out_;
  size_t fieldStart_ = 0;
  bool quoted_ = false;
  bool first_ = true;
};

}  // namespace quarry
