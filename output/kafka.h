// Kafka: every event published as one message on a topic.
//
// Messages are produced without waiting for each one: the client's
// idempotent producer batches them, retries what fails (in order, without
// duplicates) and reports each message's fate, which the output's own
// thread collects. The client's local queue is bounded: when it is full,
// Request waits. A message not delivered within Limits::retryFor (the
// client's message.timeout.ms) makes the output give up on the cluster.
// The client's retries are its own: the run's count of retried events is
// of those that were on their way while the client reported trouble with
// the cluster.
#pragma once

#include <memory>
#include <string>

#include "output/limits.h"
#include "output/output.h"

namespace output {

class Kafka : public Output {
 public:
  // BrokerURLs is handed whole to the client as its bootstrap list.
  Kafka(std::string brokerURLs, std::string topic, std::string clientID, std::string tag,
        const Limits& limits = Limits());
  ~Kafka() override;
  Kafka(const Kafka&) = delete;
  Kafka& operator=(const Kafka&) = delete;

  // Creates the producer; the text is not used. No connection is made here,
  // so an unreachable cluster shows only when events are written. Fails when
  // no topic was given or the client refuses its settings; every later
  // Request then reports its event as not sent.
  errors::Error Open(const std::string& text) override;
  // Tags the event and produces its JSON as one message (no key, timestamp
  // now), waiting while the client's queue is full.
  void Request(evtx::SableMap& event) override;
  uint64_t Settled() const override;
  void OnGiveUp(std::function<void()> then) override;
  // Waits until every message is reported (delivered or not) or the
  // deadline passes; what is left then is withdrawn and lost.
  Tally Close(Clock::time_point deadline) override;

 private:
  struct Client;  // the producer, its callbacks and what they learned

  std::string brokerURLs_;
  std::string topic_;
  std::string clientID_;
  std::string tag_;
  Limits limits_;
  std::function<void()> onGiveUp_;
  std::unique_ptr<Client> client_;
  errors::Error openError_;
  uint64_t lostUnopened_ = 0;  // events requested while there was no producer
  std::string payload_;        // reused for every event
};

}  // namespace output
