// CClusterState: the state that the nodes of an installation share. Each node owns its
// users; the others hold copies of them (mirror records, node id of the owner, removed
// silently) in the same rooms, so user lists, finds and name-based commands see every
// user, and in the logon list for a user in no room, so that his requests are relayed. Rooms and the manager list are the same on every node; kicks and bans hold on
// every node.
//
// This node's part is learnt by watching: Changes compares the registry and the
// manager list with what was last told and gives the messages for the difference, so
// every path that changes a user or a room is covered without telling the cluster
// itself. REQUIRES for every operation: the caller serialises the calls (the cluster
// node's apply mutex) and holds no registry or user-list lock.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat/UserSession.h"

class CClusterState {
 public:
  CClusterState() = default;

  // The messages (CWireWriter texts) that tell the other nodes what changed here since
  // the last call; with full, the whole state, between a dump's begin and end.
  std::vector<std::string> Changes(bool full);

  // Applies a state message of node (the fields after the envelope, kind first).
  // Returns false for a kind this class does not know. Malformed messages are dropped.
  bool Apply(const std::string& node, const std::vector<std::string_view>& fields);

  // Removes node's users from every room. With announce, each leaves with the usual
  // leave line (to this node's listeners only); otherwise silently.
  void DropNode(const std::string& node, bool announce);
  // Refreshes the last activity of node's users (they are live while it is).
  void TouchNode(const std::string& node);
  // True once after a managers' change from another node: the file wants saving.
  bool TakeManagersDirty();

 private:
  struct Mirror {
    std::string room;
    std::weak_ptr<CUserSession> user;
    long long generation = 0;
  };
  void ApplyUser(const std::string& node, const std::vector<std::string_view>& f);
  void ApplyUserGone(const std::string& node, std::string_view key);
  void ApplyRoom(const std::vector<std::string_view>& f);
  void ApplyRoomGone(std::string_view name);
  void ApplyDumpEnd(const std::string& node, long long generation);
  // Removes the mirror of (node, key) from its room.
  void RemoveMirror(const std::string& node, const std::string& key, const Mirror& m);

  // What was last told (or applied from others, so that it is not told back).
  std::map<std::string, std::string> users_;  // this node's users by session key
  std::map<std::string, std::string> rooms_;  // by room name
  std::set<std::pair<std::string, std::string>> managers_;
  long long dumps_ = 0;

  // Users of other nodes, by node and session key.
  std::map<std::pair<std::string, std::string>, Mirror> mirrors_;
  // The generation of every node's latest dump.
  std::map<std::string, long long> generations_;
  bool managersDirty_ = false;
};
