// The worker threads of the HTTP port.
#pragma once

#include "foundation/AccessRecord.h"
#include "foundation/Sockets.h"
#include "frontend/RunStop.h"

class CRelayEngine;

// Takes the sockets whose response made them a message stream (CHttpResponse::
// HandOverToStream), once the response is written.
class CStreamHandOver {
 public:
  virtual ~CStreamHandOver() = default;
  // sock is the message stream of sessionKey now: the taker owns it (and closes it when
  // it cannot keep it). record is the access record of the request that opened it: the
  // taker writes its line when the stream ends (at once when it cannot keep it), with
  // the bytes the stream sent added. Safe from any worker thread.
  virtual void TakeStream(sock_t sock, const char* sessionKey, CAccessRecord record) = 0;
};

// One worker: accepts from listener (in every worker's epoll as an exclusive waiter, so a
// new connection wakes one idle worker), serves its pool of connections until stop is
// set, hands streams to streams and relayed requests to relay (nullptr: no relaying).
void FromClientThread(sock_t listener, const CRunStop& stop, CStreamHandOver& streams,
                      CRelayEngine* relay);
