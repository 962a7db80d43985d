// In-process test support: the server's global objects as start-up makes them, on a
// settings file in a fresh temporary working directory, with a RecordingServer as the
// delivery port.
//
//   TestWorld world(TestWorld::kRooms);  // the base settings and the three rooms
//   UserRef bob = Enter("bob", "大厅");   // support/WorldSteps.h
//   EXPECT_TRUE(IsOnlyReply(world.server.Calls(), bob, "..."));
//
// One TestWorld at a time: it changes the working directory and the process-wide
// globals (settings, command words, registry, lists, delivery port), and restores all of them
// when destroyed. The directory is made with mkdtemp, so test processes running side by
// side never share one.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/RecordingServer.h"

class TestWorld {
 public:
  // Writes the base settings followed by extraIni (later entries win) as
  // zentakchatn2.ini into a new directory with the folders site/, users/ and mess/, makes
  // it the working directory and runs LoadGlobals there.
  //
  // The base settings (GB2312): [general] nodeid n1, name 测试聊天室, usefile 1,
  // ManagerName boss, fgcolor #990000, bgcolor E8F0F8, textcolor #000000, mainbgcolor
  // #FFFFFF, onlinebgcolor #E8F0F8; session_timeout 600; [path] current = <dir>/site and
  // mess = <dir>; the evidence file <dir>/evidence.txt; the account files <dir>/users/;
  // logon.html and the help pages help/*.html; the command words; the room event texts
  // 走进了聊天室, "离开了聊天室 ", 去了聊天室, "来到本聊天室 "; MSG_SYSTEM 系统,
  // MSG_EVIDENCE_RECORDED 证据已记录, MSG_IGNORING_FROM 不再看到:, MSG_IGNORE_REQUIRES
  // 请先选人. No configured rooms: a test that wants them adds kRooms.
  explicit TestWorld(const std::string& extraIni = "");
  ~TestWorld();
  TestWorld(const TestWorld&) = delete;
  TestWorld& operator=(const TestWorld&) = delete;

  static const char kNode[];   // "n1", the base settings' node id
  static const char kRooms[];  // [rooms] 大厅, 茶馆 (background tea.gif), lobby

  const std::string& Dir() const { return dir_; }
  std::string SiteDir() const { return dir_ + "/site"; }
  // Writes a file under the directory, making its folders.
  void Write(const std::string& relative, const std::string& content) const;
  // A file under the directory ("" when missing).
  std::string Read(const std::string& relative) const;
  // Today's chat log of room.
  std::string ChatLog(const std::string& room) const;

  RecordingServer server;

 private:
  std::string dir_;
  std::string oldDir_;
  CDelivery* oldDelivery_ = nullptr;
};

// A test suite on a TestWorld.
class WorldTest : public ::testing::Test {
 protected:
  explicit WorldTest(const std::string& extraIni = "") : world(extraIni) {}
  TestWorld world;
};
