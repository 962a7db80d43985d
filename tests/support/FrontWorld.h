// Front-end test support: the start-up cycle's global objects loaded from a settings
// file in a temporary run directory, users entered into rooms directly, and socket
// pairs that stand in for a browser's connection.
#pragma once

#include <string>

#include "chat/RoomSession.h"
#include "chat/UserSession.h"

// One FrontWorld at a time: it changes the working directory and the process-wide
// globals (LoadGlobals), and restores both when destroyed (FreeGlobals). g_Server stays
// nullptr, so chat events that the chat core posts by itself go nowhere.
class FrontWorld {
 public:
  // Base settings (node n1, rooms 大厅 and 茶馆 with tea.gif, [path] current = site,
  // [path] mess = the run directory) followed by extraIni.
  explicit FrontWorld(const std::string& extraIni = "");
  ~FrontWorld();
  FrontWorld(const FrontWorld&) = delete;
  FrontWorld& operator=(const FrontWorld&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string SiteDir() const { return dir_ + "/site"; }
  // Writes a file under the run directory, making its folders.
  void Write(const std::string& relative, const std::string& content) const;
  // A user named name with session key, entered into roomName's list and counted in.
  // Removal is silent (no leave line).
  UserRef AddUser(const char* roomName, const char* name, const char* key);

 private:
  std::string dir_;
  std::string oldDir_;
};

// A connected pair of stream sockets: server() is non-blocking like an accepted socket,
// peer() is the browser's end.
class SocketPair {
 public:
  SocketPair();
  ~SocketPair();
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  int server() const { return fds_[0]; }
  int peer() const { return fds_[1]; }
  // Forgets the server end (its owner closes it).
  int ReleaseServer();
  void ClosePeer();
  // Writes all of bytes to the peer end.
  void Send(const std::string& bytes) const;
  // Whatever arrives at the peer end within ms.
  std::string Receive(int ms) const;

 private:
  int fds_[2] = {-1, -1};
};
