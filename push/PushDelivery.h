// CPushDelivery: delivery into the push streams. A line goes to the streams of the
// room's own users who hear it (push/LineRule.h), kept for each room while its members
// and the streams open stay as they were (push/RoomReceivers.h): a line then costs a
// walk over the room's receivers only. The bytes are formatted once for every receiver
// who sees the same ones.
#pragma once

#include "chat/Delivery.h"
#include "push/RoomReceivers.h"

class CPushList;

class CPushDelivery : public CDelivery {
 public:
  // Delivers into the streams of pushes, which must outlive this object.
  explicit CPushDelivery(CPushList& pushes) : pushes_(pushes), receivers_(pushes) {}

  // A line to one user walks that user's streams only, any other line the room's. Each
  // receiver walked has his activity refreshed; a failure in one stream's turn prints
  // its "catch in ..." line and the delivery goes on with the next. The line is counted
  // (foundation/Metrics.h), and its deliveries when it has from and text. Safe from any
  // thread.
  void Deliver(const Line& line) override;

 private:
  // deliver(c, user, batch) for every stream whose key names a user of room roomName on
  // this node (only targetKey's when given). The streams made ready go to their loops
  // through batch.
  template <class DeliverTo>
  void RoomWalk(const char* roomName, const char* targetKey, const char* catchName,
                DeliverTo deliver);

  CPushList& pushes_;
  CRoomReceivers receivers_;
};
