/*
 * Delivers events to a collector as HTTP POST requests made with libcurl. HttpJSON renders each
 * event to tagged JSON and pushes the text into a Forwarder, which it creates on Open or, failing
 * that, on the first Request. The Forwarder drives an HttpTransport, whose Send makes one blocking
 * request on a reused curl handle and sorts the outcome into delivered, retry, refused or give up.
 * Abort only sets an atomic flag, which libcurl's progress callback reads to break off a running
 * request.
 */
#include "output/http_json.h"

#include <curl/curl.h>
#include <strings.h>

#include <atomic>
#include <cstdlib>

#include "log/log.h"

namespace output {

namespace {

// libcurl's process-wide set-up runs once, when the first client is made.
void InitCurlOnce() {
  // Initialising a function-local static is thread-safe, so clients made concurrently wait here
  // until the set-up is complete.
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

// Rounds up, so 1,500,000 ns becomes 2 ms. The floor of 1 matters because libcurl reads a timeout
// of 0 as "use the default", which for the whole request means no limit.
long Milliseconds(nanoseconds span) {
  const int64_t ms = (span.count() + 999999) / 1000000;
  return ms < 1 ? 1 : static_cast<long>(ms);
}

// Errors of the request itself, not of the collector: no attempt can do
// better.
bool Unusable(CURLcode rc) {
  switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_FAILED_INIT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return true;
    // Failed connections and timeouts land here and are retried, as does a request broken off by
    // Abort.
    default:
      return false;
  }
}

// Answers that ask to come back later.
bool WorthRetrying(long status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

class HttpTransport : public Transport {
 public:
  HttpTransport(const std::string& url, const Limits& limits)
      : url_(url), name_("remote http log server " + url) {
    InitCurlOnce();
    curl_ = curl_easy_init();
    if (curl_ == nullptr) return;
    // The same test on batch decides in HttpJSON::Request whether an event ends in a newline; the
    // two must stay in step.
    headers_ = curl_slist_append(nullptr, limits.batch > 1 ? "Content-Type: application/x-ndjson"
                                                           : "Content-Type: application/json");
    // libcurl would otherwise ask large bodies to wait for "100 Continue",
    // which costs a round trip (or a one-second pause) per request.
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl_, CURLOPT_POST, 1L);
    // libcurl keeps only the pointer to this list, so it has to outlive every request on the
    // handle.
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    // Keeps libcurl from using signals for its timeouts, which is unsuitable in a program with
    // several threads.
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, Milliseconds(limits.connectTimeout));
    // This limit covers the whole request, connecting included.
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, Milliseconds(limits.sendTimeout));
    // The answer's body is not wanted; without a sink libcurl would copy it
    // to standard output, among the program's own output.
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &HttpTransport::DiscardBody);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &HttpTransport::ReadHeader);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this);
    // Progress calls are off by default; without this line Abort could not interrupt a request.
    curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &HttpTransport::Progress);
    curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
  }

  ~HttpTransport() override {
    if (curl_ != nullptr) curl_easy_cleanup(curl_);
    if (headers_ != nullptr) curl_slist_free_all(headers_);
  }

  const std::string& Name() const override { return name_; }

  Attempt Send(const std::string& body, size_t events) override {
    Attempt a;
    if (curl_ == nullptr) {
      a.result = Attempt::kGiveUp;
      a.why = "Can 't connect to remote http log server: " + url_;
      return a;
    }
    // Clears the delay left by an earlier answer, so that only this answer's header can set one.
    retryAfter_ = 0;
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // libcurl does not copy the body; it must stay unchanged until curl_easy_perform returns.
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
    const CURLcode rc = curl_easy_perform(curl_);
    if (rc != CURLE_OK) {
      a.result = Unusable(rc) ? Attempt::kGiveUp : Attempt::kRetry;
      a.why = "Can 't connect to remote http log server: " + url_;
      a.detail = curl_easy_strerror(rc);
      return a;
    }
    // CURLE_OK only means that an answer arrived: a 503 gets this far too, so the status decides.
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status <= 299) return a;
    if (WorthRetrying(status)) {
      a.result = Attempt::kRetry;
      a.why = "Remote http log server " + url_ + " answered status " + std::to_string(status);
      a.retryAfter = std::chrono::seconds(retryAfter_);
      return a;
    }
    // Redirects end here as well, because libcurl is not told to follow them: a 301 refuses the
    // events.
    a.result = Attempt::kRefused;
    a.why = "Remote http log server " + url_ + " refused " +
            (events == 1 ? std::string("the event") : std::to_string(events) + " events") +
            ": status " + std::to_string(status);
    return a;
  }

  void Abort() override { aborted_ = true; }

 private:
  static size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

  // Keeps the delay of a "Retry-After: <seconds>" header.
  static size_t ReadHeader(char* data, size_t size, size_t count, void* self) {
    const size_t n = size * count;
    constexpr char kName[] = "retry-after:";
    constexpr size_t kNameLen = sizeof(kName) - 1;
    if (n > kNameLen && strncasecmp(data, kName, kNameLen) == 0) {
      // Header data is not zero-terminated, so it is copied before strtol reads it. "Retry-After:
      // 30" yields 30; a date has no leading digits and is ignored.
      const std::string value(data + kNameLen, n - kNameLen);
      char* end = nullptr;
      const long seconds = std::strtol(value.c_str(), &end, 10);
      if (end != value.c_str() && seconds > 0) static_cast<HttpTransport*>(self)->retryAfter_ = seconds;
    }
    // Returning anything but the full size would make libcurl fail the request.
    return n;
  }

  // Called by libcurl at least once a second while a request is on its way.
  static int Progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<HttpTransport*>(self)->aborted_.load() ? 1 : 0;
  }

  const std::string url_;
  const std::string name_;
  CURL* curl_ = nullptr;  // reused, so connections are kept alive
  curl_slist* headers_ = nullptr;
  long retryAfter_ = 0;
  std::atomic<bool> aborted_{false};
};

}  // namespace

HttpJSON::HttpJSON(std::string url, std::string tag, const Limits& limits)
    : url_(std::move(url)), tag_(std::move(tag)), limits_(limits) {}

HttpJSON::~HttpJSON() = default;

errors::Error HttpJSON::Open(const std::string&) {
  if (forwarder_ != nullptr) return {};
  forwarder_ = std::make_unique<Forwarder>(std::make_unique<HttpTransport>(url_, limits_), limits_, true);
  if (onGiveUp_) forwarder_->OnGiveUp(onGiveUp_);
  return {};
}

void HttpJSON::Request(evtx::SableMap& event) {
  if (forwarder_ == nullptr) Open("");
  // The previous call moved from body_, which leaves its content unspecified until cleared.
  body_.clear();
  AppendTaggedJSON(body_, event, tag_);
  if (limits_.batch > 1) body_ += '\n';
  forwarder_->Push(std::move(body_));
}

uint64_t HttpJSON::Settled() const { return forwarder_ != nullptr ? forwarder_->Settled() : 0; }

void HttpJSON::OnGiveUp(std::function<void()> then) {
  // Keeps a copy so that a callback registered before Open is handed to the forwarder once it
  // exists.
  onGiveUp_ = then;
  if (forwarder_ != nullptr) forwarder_->OnGiveUp(std::move(then));
}

Tally HttpJSON::Close(Clock::time_point deadline) {
  if (forwarder_ == nullptr) return {};
  return forwarder_->Close(deadline);
}

}  // namespace output
