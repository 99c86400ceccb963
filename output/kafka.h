// Kafka: every event published as one message on a topic, synchronously.
#pragma once

#include <memory>
#include <string>

#include "output/output.h"

namespace output {

class Kafka : public Output {
 public:
  // BrokerURLs is handed whole to the client as its bootstrap list.
  Kafka(std::string brokerURLs, std::string topic, std::string clientID, std::string tag);
  ~Kafka() override;
  Kafka(const Kafka&) = delete;
  Kafka& operator=(const Kafka&) = delete;

  // Creates the producer; the text is not used. No connection is made here,
  // so an unreachable cluster shows only when events are written. Fails when
  // no topic was given or the client refuses its settings; every later
  // Request then reports its event as not sent.
  errors::Error Open(const std::string& text) override;
  // Tags the event, produces its JSON as one message (no key, timestamp
  // now) and waits for the delivery report; a failure is logged with the
  // client's error text and the event is lost.
  void Request(evtx::SableMap& event) override;

 private:
  struct Client;  // the producer and its callbacks

  std::string brokerURLs_;
  std::string topic_;
  std::string clientID_;
  std::string tag_;
  std::unique_ptr<Client> client_;
  errors::Error openError_;
  std::string payload_;  // reused for every event
};

}  // namespace output
