// quarry -type kafka against a real Kafka protocol server on loopback (the
// mock broker program), read back with a Kafka consumer.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "tests/output/child_process.h"
#include "tests/output/collectors.h"
#include "tests/output/kafka_cluster.h"
#include "tests/output/quarry_runs.h"

namespace outtest {
namespace {

constexpr const char* kSample = "security_sample.evtx";  // 10 events
constexpr int kPartitions = 3;

#ifdef KAFKA_UNTRACEABLE
#define SKIP_WITHOUT_KAFKA() GTEST_SKIP() << "librdkafka's threads cannot run under ThreadSanitizer"
#else
#define SKIP_WITHOUT_KAFKA() (void)0
#endif

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Where least-bytes partitioning puts each message of the given sizes: on the
// partition that has received the fewest bytes so far, the lowest on a tie.
std::vector<int32_t> LeastBytesChoice(const std::vector<std::string>& values, int partitions) {
  std::vector<size_t> load(static_cast<size_t>(partitions), 0);
  std::vector<int32_t> chosen;
  for (const std::string& value : values) {
    int32_t best = 0;
    for (int32_t p = 1; p < partitions; ++p) {
      if (load[static_cast<size_t>(p)] < load[static_cast<size_t>(best)]) best = p;
    }
    load[static_cast<size_t>(best)] += value.size();
    chosen.push_back(best);
  }
  return chosen;
}

TEST(KafkaOutput, EveryEventIsPublishedOnceSnappyCompressedOnTheLeastLoadedPartition) {
  SKIP_WITHOUT_KAFKA();
  const std::string sample = SamplePath(kSample);
  if (sample.empty()) GTEST_SKIP() << "sample " << kSample << " not found under " << EVTX_SAMPLES_DIR;
  const std::vector<std::string> expected = Tagged(PrintedEvents(sample), R"("edge-7 \u003c\u0026\u003e")");
  ASSERT_EQ(expected.size(), 10u);
  MockKafka kafka("evtx-events", kPartitions);
  ASSERT_FALSE(kafka.bootstrap().empty()) << "mock broker did not start";

  const int64_t before = NowMs();
  RunResult run = RunQuarry({"-type", "kafka", "-brURL", kafka.bootstrap(), "-topic", "evtx-events", "-cID",
                             "quarry-test", "-tag", "edge-7 <&>", sample});
  const int64_t after = NowMs();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(LogTexts(run.err), std::vector<std::string>{TallyLine(10, 0, 0)});
  EXPECT_EQ(run.out, "");

  ConsumedTopic topic = ConsumeAll(kafka.bootstrap(), "evtx-events", kPartitions, milliseconds(15000));
  ASSERT_EQ(topic.error, "");
  ASSERT_EQ(topic.messages.size(), expected.size());

  // Each partition holds, in offset order, exactly the events that
  // least-bytes partitioning sends to it, in their file order.
  const std::vector<int32_t> partitionOf = LeastBytesChoice(expected, kPartitions);
  std::map<int32_t, std::vector<std::string>> wanted, got;
  for (size_t i = 0; i < expected.size(); ++i) wanted[partitionOf[i]].push_back(expected[i]);
  for (const KafkaMessage& m : topic.messages) got[m.partition].push_back(m.value);
  EXPECT_EQ(got, wanted);

  // Events were written one after another, each stamped when it was written,
  // without a key.
  std::map<std::string, const KafkaMessage*> byValue;
  for (const KafkaMessage& m : topic.messages) byValue[m.value] = &m;
  int64_t previous = before;
  for (const std::string& value : expected) {
    const KafkaMessage* m = byValue[value];
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(m->hasKey);
    EXPECT_GE(m->timestampMs, previous);
    EXPECT_LE(m->timestampMs, after);
    previous = m->timestampMs;
  }

  // The broker keeps each batch as produced; the consumer names its codec.
  ASSERT_FALSE(topic.batchCodecs.empty());
  EXPECT_EQ(topic.batchCodecs, std::vector<std::string>(topic.batchCodecs.size(), "snappy"));
}

TEST(KafkaOutput, EmptyTopicIsReportedOnceAtStartAndForEveryEvent) {
  const std::string sample = SamplePath(kSample);
  if (sample.empty()) GTEST_SKIP() << "sample " << kSample << " not found under " << EVTX_SAMPLES_DIR;
  const std::string broker = "127.0.0.1:" + std::to_string(UnusedLoopbackPort());
  RunResult run = RunQuarry({"-type", "kafka", "-brURL", broker, sample});

  EXPECT_EQ(run.status, 1);
  std::vector<std::string> want{"ERROR - Can't init Kafka conn: no Kafka topic given"};
  want.resize(11, "ERROR - Kafka event not sent: no Kafka topic given");
  want.push_back(TallyLine(0, 0, 10));
  EXPECT_EQ(LogTexts(run.err), want);
}

// Without a broker every message waits for the delivery limit, -retryFor,
// once for the whole run: then quarry gives up on the cluster.
TEST(KafkaOutput, UnreachableBrokerIsGivenUpOnAfterTheRetryTime) {
  SKIP_WITHOUT_KAFKA();
  const std::string sample = SamplePath(kSample);
  if (sample.empty()) GTEST_SKIP() << "sample " << kSample << " not found under " << EVTX_SAMPLES_DIR;
  const std::string broker = "127.0.0.1:" + std::to_string(UnusedLoopbackPort());
  RunResult run = RunQuarry(
      Args({"-type", "kafka", "-brURL", broker, "-topic", "evtx-events", "-retryFor", "1s"}, Args(QuickRetries(), {sample})));

  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 1);
  EXPECT_GE(run.elapsed, milliseconds(1000));
  EXPECT_LT(run.elapsed, milliseconds(6000));
  std::vector<std::string> lines = LogTexts(run.err);
  ASSERT_GE(lines.size(), 4u) << run.err;
  // The client's first complaint, then the first lost message, giving up,
  // and the account.
  EXPECT_TRUE(lines[0].starts_with("ERROR - ") && lines[0].ends_with("; retrying")) << lines[0];
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{
                "ERROR - Local: Message timed out",
                "ERROR - Giving up on Kafka brokers " + broker + " after retrying for 1s: the events not sent are lost",
                TallyLine(0, 10, 10),
            }));
}

// The broker is down when quarry starts and comes back a second later:
// every event is published once, in order on its partition.
TEST(KafkaOutput, ABrokerThatComesBackGetsEveryEventOnceInOrder) {
  SKIP_WITHOUT_KAFKA();
  const std::string sample = SamplePath(kSample);
  if (sample.empty()) GTEST_SKIP() << "sample " << kSample << " not found under " << EVTX_SAMPLES_DIR;
  const std::vector<std::string> expected = Tagged(PrintedEvents(sample), R"("")");
  MockKafka kafka("evtx-events", kPartitions);
  ASSERT_FALSE(kafka.bootstrap().empty()) << "mock broker did not start";
  ASSERT_TRUE(kafka.SetDown(true));

  auto quarry = Child::Start(Args({QUARRY_BIN, "-type", "kafka", "-brURL", kafka.bootstrap(), "-topic", "evtx-events",
                                   "-retryFor", "10s"},
                                  Args(QuickRetries(), {sample})));
  ASSERT_NE(quarry, nullptr);
  std::this_thread::sleep_for(milliseconds(1000));
  ASSERT_TRUE(kafka.SetDown(false));
  RunResult run = quarry->Finish(milliseconds(15000));

  EXPECT_EQ(run.status, 0);
  std::vector<std::string> lines = LogTexts(run.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), TallyLine(10, 10, 0)) << run.err;
  ConsumedTopic topic = ConsumeAll(kafka.bootstrap(), "evtx-events", kPartitions, milliseconds(15000));
  ASSERT_EQ(topic.error, "");
  const std::vector<int32_t> partitionOf = LeastBytesChoice(expected, kPartitions);
  std::map<int32_t, std::vector<std::string>> wanted, got;
  for (size_t i = 0; i < expected.size(); ++i) wanted[partitionOf[i]].push_back(expected[i]);
  for (const KafkaMessage& m : topic.messages) got[m.partition].push_back(m.value);
  EXPECT_EQ(got, wanted);
}

}  // namespace
}  // namespace outtest
