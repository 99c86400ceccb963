// JSON over HTTP: one synchronous POST per event to the collector's URL.
#pragma once

#include <string>

#include "output/output.h"

namespace output {

class HttpJSON : public Output {
 public:
  HttpJSON(std::string url, std::string tag);
  ~HttpJSON() override;
  HttpJSON(const HttpJSON&) = delete;
  HttpJSON& operator=(const HttpJSON&) = delete;

  // Creates the HTTP client; the text is not used (the URL was given at
  // construction). Never fails.
  errors::Error Open(const std::string& text) override;
  // Tags the event and POSTs its JSON. A failed send, or an answer whose
  // status is not 2xx, is logged with one error line; the event is lost.
  void Request(evtx::SableMap& event) override;

 private:
  std::string url_;
  std::string tag_;
  void* client_ = nullptr;          // CURL*, reused so connections are kept alive
  void* headers_ = nullptr;         // curl_slist*
  std::string body_;                // reused for every event
};

}  // namespace output
