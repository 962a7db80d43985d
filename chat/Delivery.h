// The delivery port: how the chat core, the commands and the pages hand a line to the
// message streams of the users who should see it. The connection server implements it
// (frontend/); the chat core only knows this interface, so calls go down, never up.
#pragma once

#include <string_view>

// How a pushed line is shown and who may receive it.
enum LineType : int {
  kLinePublic = 3,     // public speech and ordinary room notices
  kLineWhisper = 4,    // a whisper
  kLineNotice = 6,     // a notice to one user, or one that also reaches users who may not speak
  kLineRoomEvent = 8,  // entering, leaving and moving
  kLinePage = 14,      // a page from another user
  kLineRefusal = 21,   // a refusal notice
};

// Every operation is safe from any thread; each returns 1, or 0 without effect when a
// required text is absent.
class CDelivery {
 public:
  virtual ~CDelivery() = default;

  // Room rule: every connection whose user is in roomName and may speak (or the type
  // is 6 or 21) gets the addressed public line (to, from, text).
  virtual int SendPublicMessage1(const char* nodeId, const char* to, const char* roomName,
                                 LineType type, const char* colour, const char* from,
                                 const char* text) = 0;
  // Room rule, for a box, notice or room event line.
  virtual int SendPublicMessage2(const char* roomName, LineType type, const char* colour,
                                 const char* from, const char* text) = 0;
  // Private rule with from and to as "name:node" (name at most 40, node at most 20
  // bytes; ":node" only when a node is given).
  virtual int SendPrivateTagged(const char* fromNode, const char* toNode, const char* targetKey,
                                const char* roomName, LineType type, const char* colour,
                                const char* fromName, const char* text, const char* toName,
                                int mode) = 0;
  // Private rule: mode 0 or 1: the connection of targetKey, whose user is in roomName and
  // may speak (or the type is 6); mode 2 or more: every manager in roomName.
  virtual int SendPrivateMessage2(const char* targetKey, const char* roomName, LineType type,
                                  const char* colour, const char* from, const char* text,
                                  const char* to, int mode) = 0;
};

// The delivery of the running server; nullptr between cycles, when lines go nowhere.
// Callers test it. Set by the start-up loop while no other thread runs.
CDelivery* DeliveryPort();
void SetDeliveryPort(CDelivery* delivery);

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
