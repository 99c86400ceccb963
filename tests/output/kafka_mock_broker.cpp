// kafka_mock_broker TOPIC PARTITIONS: runs a one-broker Kafka cluster on
// loopback (librdkafka's mock cluster, which speaks the real protocol),
// creates TOPIC with PARTITIONS partitions, prints the bootstrap address as
// one line on standard output and serves until its standard input is closed
// (so it also ends when the test that started it dies).
#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TOPIC PARTITIONS\n", argv[0]);
    return 2;
  }
  char errstr[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  // The handle only owns the cluster; keep its own chatter quiet.
  rd_kafka_conf_set(conf, "log_level", "0", errstr, sizeof(errstr));
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof(errstr));
  if (rk == nullptr) {
    std::fprintf(stderr, "rd_kafka_new: %s\n", errstr);
    return 1;
  }
  rd_kafka_mock_cluster_t* cluster = rd_kafka_mock_cluster_new(rk, 1);
  if (cluster == nullptr) {
    std::fprintf(stderr, "cannot start the mock cluster\n");
    return 1;
  }
  rd_kafka_resp_err_t err = rd_kafka_mock_topic_create(cluster, argv[1], std::atoi(argv[2]), 1);
  if (err != RD_KAFKA_RESP_ERR_NO_ERROR) {
    std::fprintf(stderr, "cannot create topic: %s\n", rd_kafka_err2str(err));
    return 1;
  }
  std::printf("%s\n", rd_kafka_mock_cluster_bootstraps(cluster));
  std::fflush(stdout);

  char buf[256];
  while (read(0, buf, sizeof(buf)) > 0) {
  }
  rd_kafka_mock_cluster_destroy(cluster);
  rd_kafka_destroy(rk);
  return 0;
}
