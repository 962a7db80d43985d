// Protocol test support: a NATS client written by hand, as any program that reaches
// the NATS server could be: a plain TCP socket speaking the text protocol (CONNECT {},
// SUB, PUB, MSG, PING/PONG). It sees the cluster's subjects as they travel and sends
// whatever bytes a test gives it. Every read is bounded in time and in what it keeps.
#pragma once

#include <string>
#include <vector>

class RawNats {
 public:
  struct Message {
    std::string subject;
    std::string reply;
    std::string payload;
  };

  // Connects to 127.0.0.1:port and says CONNECT {} (no name, no password).
  explicit RawNats(int port);
  ~RawNats();
  RawNats(const RawNats&) = delete;
  RawNats& operator=(const RawNats&) = delete;

  bool Connected() const { return fd_ >= 0; }
  void Subscribe(const std::string& subject, int sid);
  void Publish(const std::string& subject, const std::string& payload,
               const std::string& reply = "");
  // Sends PING and reads until the PONG (at most timeoutMs): everything sent before has
  // reached the server, and what it had for us is in Messages().
  bool Flush(int timeoutMs = 5000);
  // Reads what arrives for ms.
  void ReadFor(int ms);
  // What arrived so far (at most kKeep messages are kept; the first ones).
  const std::vector<Message>& Messages() const { return messages_; }
  void Forget() { messages_.clear(); }

  static constexpr size_t kKeep = 200000;

 private:
  // Reads once (up to waitMs) and takes every whole protocol line; false when closed.
  bool ReadSome(int waitMs);
  void Take();
  void Send(const std::string& bytes);

  int fd_ = -1;
  std::string in_;
  int pongs_ = 0;
  std::vector<Message> messages_;
};
