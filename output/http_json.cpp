#include "output/http_json.h"

#include <curl/curl.h>

#include "log/log.h"

namespace output {

namespace {

// libcurl's process-wide set-up is not thread-safe; it runs once, when the
// first client is made (before the event loop starts its workers).
void InitCurlOnce() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

// The answer's body is not wanted; without a sink libcurl would copy it to
// standard output, among the program's own output.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

HttpJSON::HttpJSON(std::string url, std::string tag) : url_(std::move(url)), tag_(std::move(tag)) {}

HttpJSON::~HttpJSON() {
  if (client_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(client_));
  if (headers_ != nullptr) curl_slist_free_all(static_cast<curl_slist*>(headers_));
}

errors::Error HttpJSON::Open(const std::string&) {
  if (client_ != nullptr) return {};
  InitCurlOnce();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return {};  // every Request then reports its event
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // libcurl would otherwise ask large bodies to wait for "100 Continue",
  // which costs a round trip (or a one-second pause) per event.
  headers = curl_slist_append(headers, "Expect:");
  client_ = curl;
  headers_ = headers;
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
  return {};
}

void HttpJSON::Request(evtx::SableMap& event) {
  AttachTag(event, tag_);
  body_.clear();
  evtx::AppendJSON(body_, event);

  if (client_ == nullptr) Open("");
  CURL* curl = static_cast<CURL*>(client_);
  CURLcode rc = CURLE_FAILED_INIT;
  if (curl != nullptr) {
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body_.data());
    rc = curl_easy_perform(curl);
  }
  if (rc != CURLE_OK) {
    Debugf("http send to {} failed: {}", url_, curl_easy_strerror(rc));
    Errorf("Can 't connect to remote http log server: {}", url_);
    return;
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    Errorf("Remote http log server {} refused the event: status {}", url_, status);
  }
}

}  // namespace output
