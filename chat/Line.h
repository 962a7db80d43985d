// A chat line as one value: what it says, how it is shown and who hears it. The chat
// core, the commands and the pages build one and hand it to the delivery port
// (chat/Delivery.h), which applies it: the push delivery to this node's streams, the
// cluster delivery to the other nodes as well. A room keeps the lines everybody heard
// in the same form (chat/RoomHistory.h).
#pragma once

#include <string>

// How a pushed line is shown, and what a user who may not speak still hears.
enum LineType : int {
  kLinePublic = 3,     // public speech and ordinary room notices
  kLineWhisper = 4,    // a whisper
  kLineNotice = 6,     // a notice to one user, or one that also reaches users who may not speak
  kLineRoomEvent = 8,  // entering, leaving and moving
  kLinePage = 14,      // a page from another user
  kLineRefusal = 21,   // a refusal notice
};

// Who hears a line; the rule for each receiver is push/LineRule.h's.
enum class Audience : int {
  kRoom,      // the users of room
  kUser,      // the user of targetKey in room
  kManagers,  // the managers among the users of room
};

struct Line {
  // A line to the users of roomName, shown as speech: "from 对 to" and text; the
  // speaker's node goes with it. A line to everybody names 大家 or nobody as to.
  static Line Speech(std::string roomName, LineType type, std::string colour, std::string from,
                     std::string to, std::string text, std::string node);
  // A line to the users of roomName, shown as a box of its type (notice, room event...).
  static Line ToRoom(std::string roomName, LineType type, std::string colour, std::string from,
                     std::string text);
  // A box line to the user of targetKey, who must be in roomName.
  static Line ToUser(std::string targetKey, std::string roomName, LineType type, std::string colour,
                     std::string from, std::string text, std::string to);
  // A box line to every manager among the users of roomName.
  static Line ToManagers(std::string roomName, LineType type, std::string colour, std::string from,
                         std::string text, std::string to);

  // This line (to one user or the managers) with from and to shown as "name:node".
  Line Tagged(std::string fromNodeId, std::string toNodeId) &&;
  // from and to as the receivers see them: a tagged line's name cut to 40 bytes, then
  // ":node" with the node cut to 20 bytes when a node is given; else as they are.
  std::string ShownFrom() const;
  std::string ShownTo() const;

  LineType type = kLinePublic;
  Audience audience = Audience::kRoom;
  bool speech = false;  // a room line shown as speech; every other line is a box
  bool tagged = false;  // a line to one user or the managers whose names carry nodes
  std::string room;
  std::string colour;
  std::string from;
  std::string to;  // unused by a room box
  std::string text;
  std::string targetKey;  // kUser: the receiver's session key
  std::string fromNode;   // speech: the speaker's node; tagged: from's node
  std::string toNode;     // tagged: to's node
};
