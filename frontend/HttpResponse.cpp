#include "frontend/HttpResponse.h"

#include <chrono>
#include <cstring>

long long SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void CHttpResponse::Defer(std::unique_ptr<CPendingReply> reply, int timeoutMs) {
  pending_ = std::move(reply);
  pendingDeadlineMs_ = SteadyMs() + (timeoutMs > 0 ? timeoutMs : 0);
}

void CHttpResponse::HandOverToStream(const char* sessionKey) {
  handOver_ = true;
  size_t n = sessionKey ? strnlen(sessionKey, sizeof handOverKey_ - 1) : 0;
  if (n) std::memcpy(handOverKey_, sessionKey, n);
  handOverKey_[n] = '\0';
}

void CHttpResponse::RelayTo(std::string address, std::string request) {
  relayTo_ = std::move(address);
  relayRequest_ = std::move(request);
}

void CHttpResponse::Reset() {
  text_.Clear();
  image_ = CImageFile();
  missingImage_.clear();
  handOver_ = false;
  handOverKey_[0] = '\0';
  relayTo_.clear();
  relayRequest_.clear();
  pending_.reset();
  pendingDeadlineMs_ = 0;
}
