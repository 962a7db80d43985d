// The delivery port: how the chat core, the commands and the pages hand a line to the
// message streams of the users who should hear it. The push delivery implements it
// (push/PushDelivery.h) and the cluster delivery wraps that one (cluster/); the chat
// core only knows this interface, so calls go down, never up.
#pragma once

#include <string_view>

#include "chat/Line.h"

class CDelivery {
 public:
  virtual ~CDelivery() = default;

  // Hands line to every receiver that hears it (push/LineRule.h). A line without from
  // or text reaches nobody. Safe from any thread.
  virtual void Deliver(const Line& line) = 0;
};

// The delivery of the running server; nullptr between cycles, when lines go nowhere.
// Callers test it. Set by the start-up loop while no other thread runs.
CDelivery* DeliveryPort();
void SetDeliveryPort(CDelivery* delivery);
// DeliveryPort()->Deliver(line), or nothing between cycles.
void DeliverLine(const Line& line);

// The fan-out of one line may be split over threads: while a share lives on a thread,
// that thread's deliveries reach only the receivers whose session key falls in share
// index of count (by a hash of the key), and only share 0 counts the line itself. Each
// of count threads that deliver the same lines in the same order, one share each, so
// reach every receiver once and each stream in that order.
class CDeliveryShare {
 public:
  CDeliveryShare(int index, int count);
  ~CDeliveryShare();
  CDeliveryShare(const CDeliveryShare&) = delete;
  CDeliveryShare& operator=(const CDeliveryShare&) = delete;

  // The hash that decides the share of a receiver's session key; a list walked by many
  // lines keeps it, so that each thread tells its receivers without hashing again.
  static size_t KeyHash(std::string_view key);
  // True when this thread delivers to the receiver whose key has hash (KeyHash); always
  // without a share.
  static bool MineByHash(size_t hash);
  // True when this thread counts the lines it delivers (always without a share).
  static bool CountsLines();
};
