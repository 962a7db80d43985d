// CHttpResponse: what a route handler answers. The handler appends the page to Text()
// (a status line of its own, or the default one goes in front), names a site image
// (Image(), through IncludeFile), or defers the answer to work done elsewhere (Defer),
// and may hand the socket over to a message stream or relay the request to a peer once
// the answer is written.
//
// Touched only by the worker thread whose connection holds it.
#pragma once

#include <memory>
#include <string>

#include "foundation/TextBuffer.h"
#include "frontend/IncludeFile.h"
#include "frontend/PendingReply.h"

class CHttpResponse {
 public:
  CHttpResponse() = default;
  CHttpResponse(const CHttpResponse&) = delete;
  CHttpResponse& operator=(const CHttpResponse&) = delete;

  // The response text (the connection also reads its request into it, and empties it
  // before the handler runs).
  CTextBuffer& Text() { return text_; }
  // The image this response sends in place of its text (set through IncludeFile).
  CImageFile& Image() { return image_; }
  // The whole answer (status line included) that goes out in place of the image when
  // the image cannot be read; without one such a connection closes unanswered.
  void SetMissingImageAnswer(std::string answer) { missingImage_ = std::move(answer); }
  const std::string& MissingImageAnswer() const { return missingImage_; }

  // The answer comes later: the connection waits (its worker serves others meanwhile)
  // until reply is ready or timeoutMs has passed, then reply->Complete appends it.
  void Defer(std::unique_ptr<CPendingReply> reply, int timeoutMs);
  // Once written, the socket becomes the message stream of sessionKey (at most 39
  // bytes kept).
  void HandOverToStream(const char* sessionKey);
  // The socket goes to the relay engine, which sends request to the peer at address
  // and the peer's answer back (PeerRelay.h). The text is not sent.
  void RelayTo(std::string address, std::string request);

  // For the connection.
  bool HandOver() const { return handOver_; }
  const char* HandOverKey() const { return handOverKey_; }
  void CancelHandOver() { handOver_ = false; }
  bool Relay() const { return !relayTo_.empty(); }
  const std::string& RelayAddress() const { return relayTo_; }
  std::string TakeRelayRequest() { return std::move(relayRequest_); }
  bool HasPendingReply() const { return pending_ != nullptr; }
  CPendingReply* PendingReply() { return pending_.get(); }
  std::unique_ptr<CPendingReply> TakePendingReply() { return std::move(pending_); }
  void DropPendingReply() { pending_.reset(); }
  long long PendingDeadlineMs() const { return pendingDeadlineMs_; }
  // Empty again, for the connection's next request.
  void Reset();

 private:
  CTextBuffer text_;
  CImageFile image_;
  std::string missingImage_;
  bool handOver_ = false;
  char handOverKey_[40] = {0};
  std::string relayTo_;
  std::string relayRequest_;
  // The deferred answer, while one is pending, and its deadline (steady clock, ms).
  std::unique_ptr<CPendingReply> pending_;
  long long pendingDeadlineMs_ = 0;
};

// Milliseconds of the steady clock, as the deadlines of deferred answers count.
long long SteadyMs();
