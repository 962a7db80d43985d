// CClusterDelivery: the delivery port of a cluster node. Every line goes to this node's
// connections through the local delivery and, unless it can only concern a user of
// this node, to the other nodes, which hand it to their own local delivery. So a room
// spans nodes with the same delivery rules everywhere.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/Delivery.h"

class CMessage;

// While one lives on a thread, that thread's deliveries stay on this node: the lines
// the cluster applies for another node (his lines, the leave lines of his users) have
// reached the other nodes already.
class CLocalOnlyScope {
 public:
  CLocalOnlyScope();
  ~CLocalOnlyScope();
  CLocalOnlyScope(const CLocalOnlyScope&) = delete;
  CLocalOnlyScope& operator=(const CLocalOnlyScope&) = delete;
};

class CClusterDelivery : public CDelivery {
 public:
  // publish sends one message (CWireWriter text) to every other node; local must
  // outlive this object. Safe from any thread, as local is.
  CClusterDelivery(CDelivery& local, std::function<void(const std::string&)> publish);

  int SendPublicMessage1(const char* nodeId, const char* to, const char* roomName, LineType type,
                         const char* colour, const char* from, const char* text) override;
  int SendPublicMessage2(const char* roomName, LineType type, const char* colour, const char* from,
                         const char* text) override;
  int SendPrivateTagged(const char* fromNode, const char* toNode, const char* targetKey,
                        const char* roomName, LineType type, const char* colour,
                        const char* fromName, const char* text, const char* toName,
                        int mode) override;
  int SendPrivateMessage2(const char* targetKey, const char* roomName, LineType type,
                          const char* colour, const char* from, const char* text, const char* to,
                          int mode) override;

  // Hands a line message of another node (MessageRole::kLine) to the local delivery.
  // A line type that no sender uses drops it.
  void ApplyRemote(const CMessage& message);

 private:
  // True when the private line can only reach a user of this node: the target key
  // names this node's user in roomName and the mode is not the managers' mode.
  bool OnlyHere(const char* targetKey, const char* roomName, int mode) const;

  CDelivery& local_;
  const std::function<void(const std::string&)> publish_;
};
