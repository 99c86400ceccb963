// How long an output waits for its collector, how it retries, and how many
// events go in one HTTP request.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace output {

using std::chrono::nanoseconds;

struct Limits {
  // Connecting to the collector (HTTP, TCP, a Kafka broker).
  nanoseconds connectTimeout = std::chrono::seconds(5);
  // One HTTP request with its answer, one TCP write, one Kafka request.
  nanoseconds sendTimeout = std::chrono::seconds(30);
  // How long events the collector did not take are retried; once one has
  // waited this long the output gives up on its collector for the rest of
  // the run. Zero: no retries. For Kafka, the delivery limit of every
  // message.
  nanoseconds retryFor = std::chrono::minutes(5);
  // The first pause between two attempts, doubled after every failure up to
  // retryMax; each pause is drawn between half and all of its value.
  nanoseconds retryMin = std::chrono::milliseconds(100);
  nanoseconds retryMax = std::chrono::seconds(30);
  // Events per HTTP request: above 1, they go as newline-delimited JSON,
  // and a batch that does not fill leaves within a second.
  size_t batch = 1;
};

// A span of time as the logs show it: "300ms", "2s", "1.5s", "5m0s".
std::string FormatSpan(nanoseconds span);

}  // namespace output
