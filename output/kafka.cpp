#include "output/kafka.h"

#include <librdkafka/rdkafkacpp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "log/log.h"

namespace output {

namespace {

// The client's local queue: back-pressure beyond this.
constexpr const char* kQueuedMessages = "10000";
constexpr const char* kQueuedKBytes = "16384";
// How long Close waits for the reports of withdrawn messages.
constexpr auto kPurgeWait = std::chrono::seconds(2);

// A time limit in milliseconds within the client's bounds for the setting.
std::string Ms(nanoseconds span, int64_t least, int64_t most) {
  const int64_t ms = (span.count() + 999999) / 1000000;
  return std::to_string(std::clamp(ms, least, most));
}

// One message on its way: what the partitioner weighs and what the delivery
// report answers. Owned by the client from produce() to the report.
struct Pending {
  size_t bytes = 0;
  uint64_t seq = 0;
  uint64_t troubleAtProduce = 0;  // the cluster's trouble count when produced
  bool downAtProduce = false;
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
    const size_t weight = (key != nullptr ? key->size() : 0) + static_cast<const Pending*>(opaque)->bytes;
    bytes_[static_cast<size_t>(best)] += weight;
    return best;
  }

 private:
  // Called from the producing thread or the client's own thread.
  std::mutex mu_;
  std::vector<uint64_t> bytes_;
};

// Errors that concern the message itself: the cluster will never take it.
bool RefusedForGood(RdKafka::ErrorCode err) {
  switch (err) {
    case RdKafka::ERR_MSG_SIZE_TOO_LARGE:
    case RdKafka::ERR_INVALID_MSG:
    case RdKafka::ERR_INVALID_MSG_SIZE:
    case RdKafka::ERR_INVALID_RECORD:
    case RdKafka::ERR__INVALID_ARG:
      return true;
    default:
      return false;
  }
}

bool Withdrawn(RdKafka::ErrorCode err) {
  return err == RdKafka::ERR__PURGE_QUEUE || err == RdKafka::ERR__PURGE_INFLIGHT;
}

}  // namespace

// What the client reports, on its polling thread, and what the producing
// thread needs of it. Members are destroyed in reverse order: the topic
// handle before its producer, and both before the callbacks they use.
struct Kafka::Client : public RdKafka::DeliveryReportCb, public RdKafka::EventCb {
  explicit Client(std::string name) : name(std::move(name)) {}

  void dr_cb(RdKafka::Message& message) override {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(message.msg_opaque()));
    const RdKafka::ErrorCode err = message.err();
    const bool waited = pending->downAtProduce || trouble.load() != pending->troubleAtProduce;
    bool recovered = false, first = false;
    {
      std::lock_guard<std::mutex> lock(mu);
      ++reported;
      if (waited) ++tally.retried;
      if (err == RdKafka::ERR_NO_ERROR) {
        ++tally.sent;
        Settle(pending->seq);
        recovered = down.exchange(false) && outage;
        if (recovered) outage = false;
      } else {
        ++tally.lost;
        if (RefusedForGood(err)) {
          Settle(pending->seq);
        } else if (!Withdrawn(err) && !gaveUp) {
          gaveUp = first = true;
        }
      }
    }
    room.notify_all();
    if (recovered) Infof("{} take events again", name);
    if (err != RdKafka::ERR_NO_ERROR && !Withdrawn(err) && (first || RefusedForGood(err))) {
      Errorf("{}", message.errstr());
    }
    if (first) {
      Errorf("Giving up on {} after retrying for {}: the events not sent are lost", name, retryFor);
      if (onGiveUp) onGiveUp();
    }
  }

  // The client's own log lines show in debug mode; its errors count as
  // trouble with the cluster, the first of an outage logged.
  void event_cb(RdKafka::Event& event) override {
    switch (event.type()) {
      case RdKafka::Event::EVENT_LOG:
        Debugf("kafka {}: {}", event.fac(), event.str());
        break;
      case RdKafka::Event::EVENT_ERROR: {
        Debugf("kafka error: {}", event.str());
        ++trouble;
        if (event.fatal()) {
          bool first;
          {
            std::lock_guard<std::mutex> lock(mu);
            first = !gaveUp;
            gaveUp = true;
          }
          if (first) {
            Errorf("{}", event.str());
            Errorf("Giving up on {}: the events not sent are lost", name);
            if (onGiveUp) onGiveUp();
          }
          break;
        }
        if (!down.exchange(true)) {
          bool log;
          {
            std::lock_guard<std::mutex> lock(mu);
            log = !outage && !gaveUp;
            outage = true;
          }
          if (log) Errorf("{}; retrying", event.str());
        }
        break;
      }
      default:
        break;
    }
  }

  // Called under mu.
  void Settle(uint64_t seq) {
    if (seq != settled + 1) {
      ahead.insert(seq);
      return;
    }
    ++settled;
    while (!ahead.empty() && *ahead.begin() == settled + 1) {
      ahead.erase(ahead.begin());
      ++settled;
    }
  }

  const std::string name;
  std::string retryFor;
  std::function<void()> onGiveUp;
  std::atomic<uint64_t> trouble{0};  // errors the client reported so far
  std::atomic<bool> down{false};     // an error since the last delivery

  std::mutex mu;
  std::condition_variable room;  // a report came: room in the queue, or a give-up
  Tally tally;
  uint64_t nextSeq = 0;
  uint64_t produced = 0;  // messages the client took
  uint64_t reported = 0;  // of which reported
  uint64_t settled = 0;
  std::set<uint64_t> ahead;  // settled messages after the first unsettled one
  bool outage = false;       // an error line was logged and no delivery since
  bool gaveUp = false;
  bool closed = false;

  LeastBytes balancer;
  std::unique_ptr<RdKafka::Producer> producer;
  std::unique_ptr<RdKafka::Topic> topic;
  std::atomic<bool> stopPolling{false};
  std::thread poller;
};

Kafka::Kafka(std::string brokerURLs, std::string topic, std::string clientID, std::string tag, const Limits& limits)
    : brokerURLs_(std::move(brokerURLs)), topic_(std::move(topic)), clientID_(std::move(clientID)),
      tag_(std::move(tag)), limits_(limits) {}

Kafka::~Kafka() { Close(Clock::now()); }

errors::Error Kafka::Open(const std::string&) {
  if (client_ != nullptr) return {};
  if (topic_.empty()) {
    openError_ = errors::Error::New("no Kafka topic given");
    return openError_;
  }
  auto client = std::make_unique<Client>("Kafka brokers " + brokerURLs_);
  client->retryFor = FormatSpan(limits_.retryFor);
  client->onGiveUp = onGiveUp_;
  std::unique_ptr<RdKafka::Conf> conf(RdKafka::Conf::create(RdKafka::Conf::CONF_GLOBAL));
  std::unique_ptr<RdKafka::Conf> topicConf(RdKafka::Conf::create(RdKafka::Conf::CONF_TOPIC));
  std::string err;
  const bool retries = limits_.retryFor.count() > 0;
  const std::string deliveryLimit = Ms(retries ? limits_.retryFor : limits_.sendTimeout, 1, INT32_MAX);
  const std::pair<const char*, std::string> settings[] = {
      {"bootstrap.servers", brokerURLs_},
      {"client.id", clientID_},
      {"socket.connection.setup.timeout.ms", Ms(limits_.connectTimeout, 1000, INT32_MAX)},
      {"socket.timeout.ms", Ms(limits_.sendTimeout, 10, 300000)},
      {"compression.codec", "snappy"},
      // Key-less messages would otherwise stick to one partition for a while
      // and never reach the balancer.
      {"sticky.partitioning.linger.ms", "0"},
      // In order, without duplicates, across the client's own retries.
      {"enable.idempotence", retries ? "true" : "false"},
      {"message.send.max.retries", retries ? "2147483647" : "0"},
      {"retry.backoff.ms", Ms(limits_.retryMin, 1, 300000)},
      {"reconnect.backoff.ms", Ms(limits_.retryMin, 0, 3600000)},
      {"reconnect.backoff.max.ms", Ms(limits_.retryMax, 0, 3600000)},
      {"queue.buffering.max.messages", kQueuedMessages},
      {"queue.buffering.max.kbytes", kQueuedKBytes},
  };
  // Per-topic settings: the topic handle has its own configuration.
  const std::pair<const char*, std::string> topicSettings[] = {
      {"request.timeout.ms", Ms(limits_.sendTimeout, 1, 900000)},
      {"message.timeout.ms", deliveryLimit},
  };
  bool ok = true;
  for (const auto& [name, value] : settings) {
    ok = ok && conf->set(name, value, err) == RdKafka::Conf::CONF_OK;
  }
  for (const auto& [name, value] : topicSettings) {
    ok = ok && topicConf->set(name, value, err) == RdKafka::Conf::CONF_OK;
  }
  ok = ok && conf->set("dr_cb", static_cast<RdKafka::DeliveryReportCb*>(client.get()), err) == RdKafka::Conf::CONF_OK;
  ok = ok && conf->set("event_cb", static_cast<RdKafka::EventCb*>(client.get()), err) == RdKafka::Conf::CONF_OK;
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
  Client* c = client.get();
  client->poller = std::thread([c] {
    while (!c->stopPolling.load()) c->producer->poll(100);
  });
  client_ = std::move(client);
  openError_ = {};
  return {};
}

void Kafka::Request(evtx::SableMap& event) {
  payload_.clear();
  AppendTaggedJSON(payload_, event, tag_);

  if (client_ == nullptr) {
    Errorf("Kafka event not sent: {}", openError_ ? openError_.message() : "no producer");
    ++lostUnopened_;
    return;
  }
  Client& c = *client_;
  uint64_t seq;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.gaveUp || c.closed) {
      ++c.tally.lost;
      return;
    }
    seq = ++c.nextSeq;
  }
  auto pending = std::make_unique<Pending>(Pending{payload_.size(), seq, c.trouble.load(), c.down.load()});
  for (;;) {
    // No key: the balancer alone chooses the partition. The timestamp is
    // the client's "now".
    const RdKafka::ErrorCode rc =
        c.producer->produce(c.topic.get(), RdKafka::Topic::PARTITION_UA, RdKafka::Producer::RK_MSG_COPY,
                            payload_.data(), payload_.size(), nullptr, 0, pending.get());
    std::unique_lock<std::mutex> lock(c.mu);
    if (rc == RdKafka::ERR_NO_ERROR) {
      ++c.produced;
      pending.release();  // the delivery report deletes it
      return;
    }
    if (rc != RdKafka::ERR__QUEUE_FULL) {
      ++c.tally.lost;
      c.Settle(seq);
      lock.unlock();
      Errorf("{}", RdKafka::err2str(rc));
      return;
    }
    // Full: wait for reports to make room.
    c.room.wait_for(lock, std::chrono::milliseconds(100));
    if (c.gaveUp || c.closed) {
      ++c.tally.lost;
      return;
    }
  }
}

uint64_t Kafka::Settled() const {
  if (client_ == nullptr) return 0;
  std::lock_guard<std::mutex> lock(client_->mu);
  return client_->settled;
}

void Kafka::OnGiveUp(std::function<void()> then) {
  onGiveUp_ = then;
  if (client_ != nullptr) client_->onGiveUp = std::move(then);
}

Tally Kafka::Close(Clock::time_point deadline) {
  if (client_ == nullptr) return Tally{0, 0, lostUnopened_};
  Client& c = *client_;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.closed) return c.tally;
    c.closed = true;
  }
  // Every message ends in a report within its delivery limit.
  while (c.producer->outq_len() > 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (c.producer->outq_len() > 0) {
    c.producer->purge(RdKafka::Producer::PURGE_QUEUE | RdKafka::Producer::PURGE_INFLIGHT);
    const auto until = Clock::now() + kPurgeWait;
    while (c.producer->outq_len() > 0 && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  c.stopPolling = true;
  if (c.poller.joinable()) c.poller.join();
  std::lock_guard<std::mutex> lock(c.mu);
  Tally t = c.tally;
  // Messages never reported are not known delivered.
  t.lost += lostUnopened_ + (c.produced - std::min(c.produced, c.reported));
  return t;
}

}  // namespace output
