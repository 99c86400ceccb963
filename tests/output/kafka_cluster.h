// A Kafka cluster for the forwarding tests: the mock broker program (a real
// Kafka protocol server on loopback) and a consumer that reads a topic back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/output/child_process.h"

namespace outtest {

// Runs kafka_mock_broker with one topic; stops it when destroyed.
class MockKafka {
 public:
  MockKafka(const std::string& topic, int partitions);
  // Empty when the broker did not start.
  const std::string& bootstrap() const { return bootstrap_; }
  // Takes the broker down (connections closed, new ones refused) or brings
  // it back; false when the broker did not confirm.
  bool SetDown(bool down);

 private:
  std::unique_ptr<Child> broker_;
  std::string bootstrap_;
};

struct KafkaMessage {
  int32_t partition = 0;
  int64_t offset = 0;
  int64_t timestampMs = 0;
  bool hasKey = false;
  std::string value;
};

struct ConsumedTopic {
  std::string error;                  // empty when every partition was read
  std::vector<KafkaMessage> messages;  // partition by partition, in offset order
  // The compression codec of every message batch fetched, as the client
  // names it ("snappy", "uncompressed", ...).
  std::vector<std::string> batchCodecs;
};

// Reads partitions 0 to partitions-1 of the topic from their beginning to
// their current end, at most `limit`.
ConsumedTopic ConsumeAll(const std::string& bootstrap, const std::string& topic, int partitions, milliseconds limit);

}  // namespace outtest
