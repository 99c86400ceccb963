/*
 * Starts the mock broker program as a child process, controls it with lines of text, and reads a
 * topic back through a librdkafka consumer. ConsumeAll starts every partition, drains them in turn
 * until each reports its end or the shared deadline passes, then stops them. Meanwhile CodecLog
 * picks the codec names out of the client's debug log under a mutex, and they are copied into the
 * result before the consumer is destroyed.
 */
#include "tests/output/kafka_cluster.h"

#include <librdkafka/rdkafkacpp.h>

#include <mutex>

namespace outtest {

MockKafka::MockKafka(const std::string& topic, int partitions) {
  broker_ = Child::Start({KAFKA_MOCK_BROKER_BIN, topic, std::to_string(partitions)});
  // The address is the first line the broker prints. Clearing it drops anything read before a
  // failure, so an empty string reliably means no broker.
  if (broker_ == nullptr || !broker_->ReadLine(&bootstrap_, milliseconds(10000))) bootstrap_.clear();
}

bool MockKafka::SetDown(bool down) {
  std::string answer;
  // The answer is awaited so that the broker has acted on the command before the test goes on.
  return broker_ != nullptr && broker_->Write(down ? "down\n" : "up\n") &&
         broker_->ReadLine(&answer, milliseconds(5000)) && answer == "ok";
}

namespace {

// The client reports each fetched batch in a debug line such as
// "Enqueue 1 message(s) (...) on t [0] fetch queue (..., 0 aborted msgsets, snappy)";
// its last item is the codec the batch was stored with, which the broker
// keeps as the producer sent it.
class CodecLog : public RdKafka::EventCb {
 public:
  void event_cb(RdKafka::Event& event) override {
    if (event.type() != RdKafka::Event::EVENT_LOG || event.fac() != "CONSUME") return;
    const std::string& text = event.str();
    if (text.find("Enqueue") == std::string::npos || text.empty() || text.back() != ')') return;
    size_t start = text.rfind(", ");
    if (start == std::string::npos) return;
    std::lock_guard<std::mutex> lock(mu_);
    // Takes what lies between the last ", " and the closing parenthesis. For a tail of ", snappy)"
    // that is 9 characters less 3, the six of "snappy".
    codecs_.push_back(text.substr(start + 2, text.size() - start - 3));
  }
  std::vector<std::string> codecs() {
    std::lock_guard<std::mutex> lock(mu_);
    return codecs_;
  }

 private:
  std::mutex mu_;  // the client logs from its own threads
  std::vector<std::string> codecs_;
};

}  // namespace

ConsumedTopic ConsumeAll(const std::string& bootstrap, const std::string& topic, int partitions, milliseconds limit) {
  ConsumedTopic result;
  // Declared before the consumer so that it is destroyed after it, on the early returns too: the
  // client holds only a pointer to it.
  CodecLog codecLog;
  std::string err;
  std::unique_ptr<RdKafka::Conf> conf(RdKafka::Conf::create(RdKafka::Conf::CONF_GLOBAL));
  // Without enable.partition.eof the end of a partition is not reported and the loop below would
  // run into its deadline; the debug setting produces the lines CodecLog reads.
  if (conf->set("bootstrap.servers", bootstrap, err) != RdKafka::Conf::CONF_OK ||
      conf->set("enable.partition.eof", "true", err) != RdKafka::Conf::CONF_OK ||
      conf->set("debug", "msg", err) != RdKafka::Conf::CONF_OK ||
      conf->set("event_cb", &codecLog, err) != RdKafka::Conf::CONF_OK) {
    result.error = err;
    return result;
  }
  std::unique_ptr<RdKafka::Consumer> consumer(RdKafka::Consumer::create(conf.get(), err));
  if (consumer == nullptr) {
    result.error = err;
    return result;
  }
  std::unique_ptr<RdKafka::Topic> handle(RdKafka::Topic::create(consumer.get(), topic, nullptr, err));
  if (handle == nullptr) {
    result.error = err;
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // All partitions fetch at once; then each is read to its end in turn.
  for (int32_t p = 0; p < partitions; ++p) {
    if (consumer->start(handle.get(), p, RdKafka::Topic::OFFSET_BEGINNING) != RdKafka::ERR_NO_ERROR) {
      result.error = "cannot start partition " + std::to_string(p);
      return result;
    }
  }
  for (int32_t p = 0; p < partitions && result.error.empty(); ++p) {
    for (bool atEnd = false; !atEnd;) {
      if (std::chrono::steady_clock::now() >= deadline) {
        result.error = "partition " + std::to_string(p) + " not read to its end in time";
        break;
      }
      // The short wait of 100 ms brings the loop back to the deadline check when nothing arrives.
      std::unique_ptr<RdKafka::Message> msg(consumer->consume(handle.get(), p, 100));
      switch (msg->err()) {
        case RdKafka::ERR_NO_ERROR:
          result.messages.push_back({p, msg->offset(), msg->timestamp().timestamp, msg->key_pointer() != nullptr,
                                     std::string(static_cast<const char*>(msg->payload()), msg->len())});
          break;
        case RdKafka::ERR__PARTITION_EOF:
          atEnd = true;
          break;
        case RdKafka::ERR__TIMED_OUT:
          break;
        default:
          result.error = msg->errstr();
          atEnd = true;
          break;
      }
    }
  }
  for (int32_t p = 0; p < partitions; ++p) consumer->stop(handle.get(), p);
  result.batchCodecs = codecLog.codecs();
  // The topic handle belongs to the consumer and has to go first.
  handle.reset();
  consumer.reset();
  return result;
}

}  // namespace outtest
