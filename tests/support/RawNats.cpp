#include "support/RawNats.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/TestServer.h"

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

RawNats::RawNats(int port) {
  fd_ = ConnectLoopback(port, 5000);
  if (fd_ < 0) return;
  Send("CONNECT {\"verbose\":false,\"pedantic\":false}\r\n");
  if (!Flush()) {
    close(fd_);
    fd_ = -1;
  }
}

RawNats::~RawNats() {
  if (fd_ >= 0) close(fd_);
}

void RawNats::Send(const std::string& bytes) {
  size_t at = 0;
  while (fd_ >= 0 && at < bytes.size()) {
    ssize_t n = send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

void RawNats::Subscribe(const std::string& subject, int sid) {
  Send("SUB " + subject + " " + std::to_string(sid) + "\r\n");
}

void RawNats::Publish(const std::string& subject, const std::string& payload,
                      const std::string& reply) {
  Send("PUB " + subject + (reply.empty() ? "" : " " + reply) + " " +
       std::to_string(payload.size()) + "\r\n" + payload + "\r\n");
}

bool RawNats::Flush(int timeoutMs) {
  const int before = pongs_;
  Send("PING\r\n");
  auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (pongs_ == before && Clock::now() < end)
    if (!ReadSome(50)) return false;
  return pongs_ > before;
}

void RawNats::ReadFor(int ms) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end)
    if (!ReadSome(20)) return;
}

bool RawNats::ReadSome(int waitMs) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, waitMs) <= 0) return true;
  char buffer[65536];
  ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  in_.append(buffer, static_cast<size_t>(n));
  Take();
  return true;
}

void RawNats::Take() {
  size_t at = 0;
  for (;;) {
    size_t end = in_.find("\r\n", at);
    if (end == std::string::npos) break;
    std::string line = in_.substr(at, end - at);
    if (line.rfind("MSG ", 0) == 0) {
      // MSG <subject> <sid> [reply] <bytes>
      std::vector<std::string> words;
      for (size_t w = 4; w < line.size();) {
        size_t space = line.find(' ', w);
        words.push_back(line.substr(w, space == std::string::npos ? std::string::npos : space - w));
        if (space == std::string::npos) break;
        w = space + 1;
      }
      if (words.size() < 3) break;
      size_t bytes = std::strtoul(words.back().c_str(), nullptr, 10);
      if (in_.size() < end + 2 + bytes + 2) break;  // the payload is still coming
      if (messages_.size() < kKeep)
        messages_.push_back(
            Message{words[0], words.size() == 4 ? words[2] : "", in_.substr(end + 2, bytes)});
      at = end + 2 + bytes + 2;
      continue;
    }
    if (line == "PING") Send("PONG\r\n");
    if (line == "PONG") ++pongs_;
    at = end + 2;
  }
  in_.erase(0, at);
}
