// The options that tell an output how long to wait for its collector, how
// to retry and how many events to put in one HTTP request: the same for
// every program that forwards events.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "args/flagset.h"
#include "args/value.h"
#include "output/limits.h"

namespace tools {

// A span of time written as a duration ("300ms", "5s", "2m30s"), no shorter
// than its least value.
class SpanOption final : public args::Value {
 public:
  SpanOption(std::chrono::nanoseconds value, std::chrono::nanoseconds least) : value_(value), least_(least) {}
  errors::Error Set(std::string_view text) override;
  std::string String() const override;
  std::chrono::nanoseconds Get() const { return value_; }

 private:
  std::chrono::nanoseconds value_;
  std::chrono::nanoseconds least_;
};

// A whole number of at least 1.
class CountOption final : public args::Value {
 public:
  explicit CountOption(int64_t value) : value_(value) {}
  errors::Error Set(std::string_view text) override;
  std::string String() const override { return std::to_string(value_); }
  int64_t Get() const { return value_; }

 private:
  int64_t value_;
};

// Bound to the parser by reference: lives as long as it.
struct DeliveryOptions {
  CountOption batch{1};
  SpanOption connectTimeout{std::chrono::seconds(5), std::chrono::milliseconds(1)};
  SpanOption sendTimeout{std::chrono::seconds(30), std::chrono::milliseconds(1)};
  SpanOption retryFor{std::chrono::minutes(5), std::chrono::nanoseconds(0)};
  SpanOption retryMin{std::chrono::milliseconds(100), std::chrono::milliseconds(1)};
  SpanOption retryMax{std::chrono::seconds(30), std::chrono::milliseconds(1)};

  output::Limits Limits() const;
};

// Declares -batch, -connectTimeout, -sendTimeout, -retryFor, -retryMin and
// -retryMax, in this order.
void DeclareDeliveryOptions(args::FlagSet& flags, DeliveryOptions& options);

}  // namespace tools
