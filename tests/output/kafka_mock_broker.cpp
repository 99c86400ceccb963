// kafka_mock_broker TOPIC PARTITIONS: runs a one-broker Kafka cluster on
// loopback (librdkafka's mock cluster, which speaks the real protocol),
// creates TOPIC with PARTITIONS partitions, prints the bootstrap address as
// one line on standard output and serves until its standard input is closed
// (so it also ends when the test that started it dies). The lines "down"
// and "up" on standard input take the broker down (its connections closed,
// new ones refused) and bring it back; each is answered with "ok".
#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

  char line[256];
  while (std::fgets(line, sizeof(line), stdin) != nullptr) {
    const std::string command(line);
    if (command == "down\n") rd_kafka_mock_broker_set_down(cluster, 1);
    if (command == "up\n") rd_kafka_mock_broker_set_up(cluster, 1);
    std::printf("ok\n");
    std::fflush(stdout);
  }
  rd_kafka_mock_cluster_destroy(cluster);
  rd_kafka_destroy(rk);
  return 0;
}
