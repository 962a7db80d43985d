// CPushDelivery: the delivery walks over a push list. Every line goes to the push
// connections whose session key names a user who should see it (the room rule and the
// private rule of CDelivery); the connection formats and buffers it.
#pragma once

#include "chat/Delivery.h"

class CPushList;

class CPushDelivery : public CDelivery {
 public:
  // Walks pushes, which must outlive this object.
  explicit CPushDelivery(CPushList& pushes) : pushes_(pushes) {}

  // Each walk visits every connection in use; a failure in one connection's turn prints
  // its "catch in ..." line and the walk goes on. Safe from any thread.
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
  // The file is [help] directory + the topic (ASCII letters lower-cased, digits kept,
  // every other byte '_') + [help] web_ext, or the [help] default file when the topic is
  // empty or names no file; it goes out after "<BR>\r\n" as a type-6 line from "   ".
  void SendHelpText(const char* roomName, const char* sessionKey, const char* topic) override;

 protected:
  CPushList& PushConnections() const { return pushes_; }

 private:
  // Walks for room roomName: deliver(c, user, room, key) for every connection whose key
  // names a user there; deliver returns whether it appended the line. Counts the line
  // of that type and its deliveries for /metrics.
  template <class Deliver>
  int RoomWalk(const char* roomName, LineType type, const char* catchName, Deliver deliver);
  int PrivateWalk(const char* targetKey, const char* roomName, LineType type, const char* colour,
                  const char* from, const char* text, const char* to, int mode);

  CPushList& pushes_;
};
