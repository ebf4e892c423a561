// Every time-out, retry count and pause of the links, decoders and threads, in one place so that
// tests can shorten them. Values are read at the point of use.
#pragma once

#include <cstdint>

struct Timeouts {
  int32_t threadStopRounds = 20;     // rounds of a thread stop wait
  int32_t threadStopRoundMs = 100;   // length of one round
  int32_t baseThreadStopMs = 2000;   // stop wait of the base reading thread
  // Request/answer skeleton of the links.
  int32_t lateAnswerWindowMs = 2000;   // how long after a request's time-out its answer counts as late
  // Remote-access server connector.
  int32_t remoteIdReadAttempts = 10;   // reads of a new connection's client identifier
  int32_t remoteIdReadMs = 200;        // length of each of them
  int32_t remoteIdEchoMs = 6000;       // write of the identifier's echo
  int32_t remoteStreamMs = 2000;       // read or write of one request, answer or data frame
  int32_t remoteRequestPollMs = 300;   // wait for the next request between stop checks
  int32_t remoteHousekeepingMs = 500;  // how often ended client threads are collected
};

// The process-wide values; tests may change them before starting the objects under test.
Timeouts& CurrentTimeouts();
