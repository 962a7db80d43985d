// CPushDelivery: delivery into the push streams. A line goes to the streams of the
// room's own users who should see it (the room rule and the private rule of CDelivery),
// kept for each room while its members and the streams open stay as they were
// (push/RoomReceivers.h): a line then costs a walk over the room's receivers only.
// The bytes are formatted once for every receiver who sees the same ones.
#pragma once

#include "chat/Delivery.h"
#include "push/RoomReceivers.h"

class CPushLine;
class CPushList;

class CPushDelivery : public CDelivery {
 public:
  // Delivers into the streams of pushes, which must outlive this object.
  explicit CPushDelivery(CPushList& pushes) : pushes_(pushes), receivers_(pushes) {}

  // A failure in one stream's turn prints its "catch in ..." line and the delivery goes
  // on with the next. Safe from any thread.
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

 protected:
  CPushList& PushConnections() const { return pushes_; }

 private:
  // deliver(c, user, batch) for every stream whose key names a user of room roomName on
  // this node (only targetKey's when given); each such user's activity is refreshed.
  // The streams made ready go to their loops through batch.
  template <class Deliver>
  int RoomWalk(const char* roomName, const char* targetKey, const char* catchName, Deliver deliver);
  // The line to every user of roomName on this node who hears public lines of type; its
  // deliveries counted. 1, as the port's senders answer.
  int PublicWalk(CPushLine line, const char* roomName, LineType type, const char* catchName);
  int PrivateWalk(const char* targetKey, const char* roomName, LineType type, const char* colour,
                  const char* from, const char* text, const char* to, int mode);

  CPushList& pushes_;
  CRoomReceivers receivers_;
};
