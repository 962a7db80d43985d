// Chat core test support: a server that records deliveries instead of pushing them,
// and a fixture that makes the chat globals in a temporary working directory.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "frontend/Server.h"

// One delivery call as the chat core made it.
struct Delivery {
  std::string op;  // "public1", "public2", "private2", "tagged"
  std::string room;
  int type = 0;
  std::string colour;
  std::string from;
  std::string text;
  std::string to;
  std::string targetKey;
  std::string node;
  int mode = 0;
};

// Records every delivery. Safe from any thread.
class RecordingServer : public CServer {
 public:
  RecordingServer() : CServer(CServer::Bare{}) {}

  int SendPublicMessage1(const char* nodeId, const char* to, const char* roomName, int type,
                         const char* colour, const char* from, const char* text) override;
  int SendPublicMessage2(const char* roomName, int type, const char* colour, const char* from,
                         const char* text) override;
  int SendPrivateTagged(const char* fromNode, const char* toNode, const char* targetKey,
                        const char* roomName, int type, const char* colour, const char* fromName,
                        const char* text, const char* toName, int mode) override;
  int SendPrivateMessage2(const char* targetKey, const char* roomName, int type, const char* colour,
                          const char* from, const char* text, const char* to, int mode) override;

  std::vector<Delivery> Take();  // the deliveries so far; the record starts afresh
  void Clear() { Take(); }
  // Called with each delivery as it is recorded (set it before the calls begin).
  std::function<void(const Delivery&)> onDelivery;

 private:
  void Record(Delivery d);
  std::mutex mutex_;
  std::vector<Delivery> calls_;
};

// Settings every chat test starts from (GB2312). [path] current is the test's
// temporary directory, so chat logs stay inside it.
std::string ChatTestIni(const std::string& dir);

// Makes a temporary working directory, loads ChatTestIni + extraIni() and makes the
// registry, the manager, kick and ban lists, the message store and the logon list; the
// recording server is g_Server. Everything is torn down and the old working directory
// restored afterwards.
class ChatFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  virtual std::string ExtraIni() { return ""; }

  // Reads a file of the temporary directory ("" when missing).
  std::string ReadTempFile(const std::string& name) const;
  void WriteTempFile(const std::string& name, const std::string& content) const;
  // The chat log of room for today.
  std::string ChatLogOf(const char* roomName) const;

  std::string dir_;
  RecordingServer server_;

 private:
  std::string oldDir_;
};
