#include "output/kafka.h"

#include <librdkafka/rdkafkacpp.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "log/log.h"

namespace output {

namespace {

// Time limits of connecting, of one request, and of a message's whole
// delivery (attempts included): an unreachable cluster fails each event
// after this long.
constexpr const char* kTimeLimitMs = "10000";
// How long Request waits for a delivery report before giving up on it; the
// client always reports within its delivery limit, so this only guards
// against a client that never answers.
constexpr auto kReportWait = std::chrono::seconds(20);

// One message on its way: what the partitioner weighs and what the delivery
// report answers. Owned by the client from produce() to the report.
struct Pending {
  size_t bytes = 0;
  uint64_t seq = 0;
};

// Least-bytes partition choice: each message goes to the partition that has
// so far received the fewest bytes from this producer (the lowest such
// partition on a tie). A message's weight is its key and value length.
class LeastBytes : public RdKafka::PartitionerCb {
 public:
  int32_t partitioner_cb(const RdKafka::Topic*, const std::string* key, int32_t partitionCount,
                         void* opaque) override {
    if (partitionCount <= 0) return RdKafka::Topic::PARTITION_UA;
    std::lock_guard<std::mutex> lock(mu_);
    if (bytes_.size() != static_cast<size_t>(partitionCount)) bytes_.resize(static_cast<size_t>(partitionCount), 0);
    int32_t best = 0;
    for (int32_t p = 1; p < partitionCount; ++p) {
      if (bytes_[static_cast<size_t>(p)] < bytes_[static_cast<size_t>(best)]) best = p;
    }
    size_t weight = (key != nullptr ? key->size() : 0) + static_cast<const Pending*>(opaque)->bytes;
    bytes_[static_cast<size_t>(best)] += weight;
    return best;
  }

 private:
  // Called from the producing thread or the client's own thread.
  std::mutex mu_;
  std::vector<uint64_t> bytes_;
};

// Delivery reports are served by poll() on the driver's thread, so they need
// no lock; log events may come from the client's threads (the logger writes
// each line under its own lock).
class Reports : public RdKafka::DeliveryReportCb, public RdKafka::EventCb {
 public:
  void dr_cb(RdKafka::Message& message) override {
    auto* pending = static_cast<Pending*>(message.msg_opaque());
    if (pending->seq == awaited) {
      delivered = true;
      error = message.err();
      errorText = message.errstr();
    }
    delete pending;
  }

  // The client's own log lines and transient errors show only in debug
  // mode: a lost event is reported once, by Request.
  void event_cb(RdKafka::Event& event) override {
    switch (event.type()) {
      case RdKafka::Event::EVENT_LOG:
        Debugf("kafka {}: {}", event.fac(), event.str());
        break;
      case RdKafka::Event::EVENT_ERROR:
        Debugf("kafka error: {}", event.str());
        break;
      default:
        break;
    }
  }

  // The message Request waits for, and its outcome once reported.
  uint64_t awaited = 0;
  bool delivered = false;
  RdKafka::ErrorCode error = RdKafka::ERR_NO_ERROR;
  std::string errorText;
};

}  // namespace

// Members are destroyed in reverse order: the topic handle before its
// producer, and both before the callbacks they use.
struct Kafka::Client {
  LeastBytes balancer;
  Reports reports;
  std::unique_ptr<RdKafka::Producer> producer;
  std::unique_ptr<RdKafka::Topic> topic;
  uint64_t seq = 0;
};

Kafka::Kafka(std::string brokerURLs, std::string topic, std::string clientID, std::string tag)
    : brokerURLs_(std::move(brokerURLs)), topic_(std::move(topic)), clientID_(std::move(clientID)), tag_(std::move(tag)) {}

Kafka::~Kafka() = default;

errors::Error Kafka::Open(const std::string&) {
  if (topic_.empty()) {
    openError_ = errors::Error::New("no Kafka topic given");
    return openError_;
  }
  auto client = std::make_unique<Client>();
  std::unique_ptr<RdKafka::Conf> conf(RdKafka::Conf::create(RdKafka::Conf::CONF_GLOBAL));
  std::unique_ptr<RdKafka::Conf> topicConf(RdKafka::Conf::create(RdKafka::Conf::CONF_TOPIC));
  std::string err;
  const std::pair<const char*, std::string> settings[] = {
      {"bootstrap.servers", brokerURLs_},
      {"client.id", clientID_},
      {"socket.connection.setup.timeout.ms", kTimeLimitMs},
      {"socket.timeout.ms", kTimeLimitMs},
      {"compression.codec", "snappy"},
      // Key-less messages would otherwise stick to one partition for a while
      // and never reach the balancer.
      {"sticky.partitioning.linger.ms", "0"},
  };
  // Per-topic settings: the topic handle has its own configuration.
  const std::pair<const char*, std::string> topicSettings[] = {
      {"request.timeout.ms", kTimeLimitMs},
      {"message.timeout.ms", kTimeLimitMs},
  };
  bool ok = true;
  for (const auto& [name, value] : settings) {
    ok = ok && conf->set(name, value, err) == RdKafka::Conf::CONF_OK;
  }
  for (const auto& [name, value] : topicSettings) {
    ok = ok && topicConf->set(name, value, err) == RdKafka::Conf::CONF_OK;
  }
  ok = ok && conf->set("dr_cb", static_cast<RdKafka::DeliveryReportCb*>(&client->reports), err) == RdKafka::Conf::CONF_OK;
  ok = ok && conf->set("event_cb", static_cast<RdKafka::EventCb*>(&client->reports), err) == RdKafka::Conf::CONF_OK;
  ok = ok && topicConf->set("partitioner_cb", &client->balancer, err) == RdKafka::Conf::CONF_OK;
  if (!ok) {
    openError_ = errors::Error::New(err);
    return openError_;
  }
  client->producer.reset(RdKafka::Producer::create(conf.get(), err));
  if (client->producer == nullptr) {
    openError_ = errors::Error::New(err);
    return openError_;
  }
  client->topic.reset(RdKafka::Topic::create(client->producer.get(), topic_, topicConf.get(), err));
  if (client->topic == nullptr) {
    client->producer.reset();
    openError_ = errors::Error::New(err);
    return openError_;
  }
  client_ = std::move(client);
  openError_ = {};
  return {};
}

void Kafka::Request(evtx::SableMap& event) {
  AttachTag(event, tag_);
  payload_.clear();
  evtx::AppendJSON(payload_, event);

  if (client_ == nullptr) {
    Errorf("Kafka event not sent: {}", openError_ ? openError_.message() : "no producer");
    return;
  }
  Reports& reports = client_->reports;
  reports.awaited = ++client_->seq;
  reports.delivered = false;
  auto* pending = new Pending{payload_.size(), reports.awaited};
  // No key: the balancer alone chooses the partition. The timestamp left at
  // 0 is the client's "now".
  RdKafka::ErrorCode rc = client_->producer->produce(client_->topic.get(), RdKafka::Topic::PARTITION_UA,
                                                     RdKafka::Producer::RK_MSG_COPY, payload_.data(),
                                                     payload_.size(), nullptr, 0, pending);
  if (rc != RdKafka::ERR_NO_ERROR) {
    delete pending;
    Errorf("{}", RdKafka::err2str(rc));
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + kReportWait;
  while (!reports.delivered) {
    if (std::chrono::steady_clock::now() >= deadline) {
      Errorf("Kafka event not confirmed by the client within {} s", kReportWait.count());
      return;
    }
    client_->producer->poll(100);
  }
  if (reports.error != RdKafka::ERR_NO_ERROR) Errorf("{}", reports.errorText);
}

}  // namespace output
