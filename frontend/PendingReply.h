// CPendingReply: a response that a page handler finishes later, when work done off the
// worker thread (a password check, an account agent's answer) has come.
//
// The handler hands one to its response (CHttpResponse::Defer) and returns; the
// connection then waits in a state of its own while its worker goes on serving the
// others. Whoever completes the work signals the wakeup of the worker that started it
// (ThreadWakeup), so the wait ends at once, or at the latest at its deadline.
#pragma once

#include <functional>
#include <memory>

#include "foundation/Wakeup.h"

struct CHttpRequest;
class CHttpResponse;

class CPendingReply {
 public:
  virtual ~CPendingReply() = default;
  // True when Complete can run. Called on the connection's worker thread; never blocks.
  virtual bool Ready() = 0;
  // Appends the answer to request to response. timedOut: the deadline came before Ready.
  virtual void Complete(const CHttpRequest& request, CHttpResponse& response, bool timedOut) = 0;
};

// A reply that is ready once flag is set; complete then appends the response.
class CFlagReply : public CPendingReply {
 public:
  using Completion = std::function<void(CHttpResponse&, bool timedOut)>;
  CFlagReply(std::shared_ptr<const CDoneFlag> flag, Completion complete)
      : flag_(std::move(flag)), complete_(std::move(complete)) {}
  bool Ready() override { return flag_->IsSet(); }
  void Complete(const CHttpRequest&, CHttpResponse& response, bool timedOut) override {
    complete_(response, timedOut);
  }

 private:
  const std::shared_ptr<const CDoneFlag> flag_;
  const Completion complete_;
};
