/*
 * Turns the delivery flags into the limits an output works with. DeclareDeliveryOptions binds each
 * flag to a field of one DeliveryOptions, parsing a flag ends in that field's Set, and Limits
 * copies out whatever the fields hold at that moment, so it belongs after parsing.
 */
#include "tools/common/delivery_options.h"

#include "args/duration.h"
#include "args/parse_int.h"

namespace tools {

errors::Error SpanOption::Set(std::string_view text) {
  args::DurationResult r = args::ParseDuration(text);
  if (r.err) return r.err;
  // The bound is inclusive: with a least of 1ms, "1ms" passes and "999us" is refused. retryFor has
  // a least of 0, so "0s" passes and only negative spans fail. A refused text leaves value_ as it
  // was.
  if (r.nanoseconds < least_.count()) {
    return errors::Error::New("must be at least " + args::FormatDuration(least_.count()));
  }
  value_ = std::chrono::nanoseconds(r.nanoseconds);
  return {};
}

std::string SpanOption::String() const { return args::FormatDuration(value_.count()); }

errors::Error CountOption::Set(std::string_view text) {
  const args::IntResult r = args::ParseInt(text, 0, 64);
  // Unparsable text and numbers below 1 share one message, and value_ keeps its earlier number.
  if (r.err != args::IntError::kNone || r.value < 1) return errors::Error::New("must be a whole number of 1 or more");
  value_ = r.value;
  return {};
}

output::Limits DeliveryOptions::Limits() const {
  output::Limits l;
  // The cast cannot wrap a negative number: batch starts at 1 and Set refuses anything lower.
  l.batch = static_cast<size_t>(batch.Get());
  l.connectTimeout = connectTimeout.Get();
  l.sendTimeout = sendTimeout.Get();
  l.retryFor = retryFor.Get();
  l.retryMin = retryMin.Get();
  l.retryMax = retryMax.Get();
  return l;
}

void DeclareDeliveryOptions(args::FlagSet& flags, DeliveryOptions& o) {
  // Zero values given so that the listing shows every default.
  flags.VarWithZero(o.batch,
                    "batch",
                    "Send up to `n` events per HTTP request, as newline-delimited JSON when n is over 1; "
                    "a batch that does not fill leaves within a second",
                    "0");
  flags.VarWithZero(o.connectTimeout, "connectTimeout", "Longest `duration` of connecting to the remote log collector",
                    "0s");
  flags.VarWithZero(o.sendTimeout, "sendTimeout",
                    "Longest `duration` of one HTTP request, one TCP write or one Kafka request", "0s");
  flags.VarWithZero(o.retryFor, "retryFor",
                    "How long, as a `duration`, events the remote log collector did not take are retried; after that "
                    "they count as lost and forwarding gives up; 0s tries each event once",
                    "0s");
  flags.VarWithZero(o.retryMin, "retryMin", "Shortest pause (a `duration`) between retries, doubled after each failure",
                    "0s");
  flags.VarWithZero(o.retryMax, "retryMax", "Longest pause (a `duration`) between retries", "0s");
}

}  // namespace tools
