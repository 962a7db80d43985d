#include "push/HistoryFormat.h"

#include "push/JavaClientConnection.h"

std::string HistoryFragments(const UserRef& receiver, const RoomRef& room) {
  if (!receiver || !room) return "";
  std::vector<HistoryLine> lines = room->History().Lines();
  if (lines.empty()) return "";
  // The lines are formatted by a connection of the receiver's own that has no socket,
  // so they come out exactly as his stream would have had them.
  CJavaClientConnection formatter(kInvalidSocket, receiver->GetKey().c_str());
  const bool maySpeak = receiver->MaySpeak() == 1;
  for (const HistoryLine& line : lines) {
    if (!maySpeak && line.type != kLineNotice && line.type != kLineRefusal) continue;
    if (line.publicLine)
      formatter.SendMessage1("", line.to.c_str(), line.type, line.from.c_str(), line.text.c_str(),
                             line.colour.c_str(), receiver, room, "");
    else
      formatter.SendMessage2(line.type, line.from.c_str(), line.text.c_str(), line.colour.c_str(),
                             receiver, room, "");
  }
  std::string fragments = formatter.PendingText();
  if (fragments.empty()) return "";
  return "<div class=\"history\"><div class=\"historyhead\">最近的聊天记录:</div>" + fragments +
         "</div>";
}
