// A page answered in process: the request, its response, and the waits that a worker
// would do for a deferred answer. Not thread-safe: the test thread drives it.
#pragma once

#include <string>

#include "foundation/Wakeup.h"
#include "frontend/HttpRequest.h"
#include "frontend/HttpResponse.h"
#include "pages/Page.h"

struct TestPage {
  explicit TestPage(bool post = false, const std::string& path = "/",
                    const std::string& parameters = "") {
    request.post = post;
    request.path = path;
    request.parameters = parameters;
    request.fields.Parse(path.c_str(), parameters.c_str());
  }
  TestPage(const TestPage&) = delete;
  TestPage& operator=(const TestPage&) = delete;

  std::string Text() { return response.Text().CStr(); }

  // Completes the deferred answer as a worker does: woken by this thread's wakeup, the
  // reply completes once ready or past its deadline, again for a reply it defers.
  void AwaitReply() {
    while (CPendingReply* reply = response.PendingReply()) {
      bool ready = reply->Ready();
      long long left = response.PendingDeadlineMs() - SteadyMs();
      if (!ready && left > 0) {
        ThreadWakeup()->Wait(static_cast<int>(left) + 1);
        continue;
      }
      response.TakePendingReply()->Complete(request, response, !ready);
    }
  }

  CHttpRequest request;
  CHttpResponse response;
  CPage page{request, response};
};
