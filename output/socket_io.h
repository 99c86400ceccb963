// TCP client connections with time limits, for the TCP output: every wait
// also ends when a wake-up descriptor becomes readable, so that another
// thread can interrupt it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace output {

// Connects to "host:port" ("[v6]:port" for an IPv6 literal; an empty host is
// this machine), trying each address the name resolves to, each within
// `limit`. Returns a non-blocking descriptor, or -1 with the cause.
int ConnectWithin(const std::string& address, std::chrono::nanoseconds limit, int wakeFd, std::string* cause);

enum class Wrote { kAll, kTimedOut, kFailed, kWoken };
// Writes all of data, waiting for room at most `limit` in all. *written is
// how much was written (all of it for kAll); on kFailed, *err is the errno.
// With `window`, the other end's receive window is looked at after every
// send that wrote something, and *window raised to the largest seen.
Wrote WriteWithin(int fd, std::string_view data, std::chrono::nanoseconds limit, int wakeFd, size_t* written,
                  int* err, uint32_t* window = nullptr);

// Whether the other end has closed its side or reset the connection.
bool PeerGone(int fd);

// Bytes written to the connection that the other end has not acknowledged
// yet. Still known after the connection failed, until it is closed.
size_t Unacknowledged(int fd);

// Sleeps until `limit` passes or wakeFd is readable; false when woken.
bool SleepUnlessWoken(std::chrono::nanoseconds limit, int wakeFd);

}  // namespace output
