#include "push/HistoryFormat.h"

#include "push/JavaClientConnection.h"
#include "push/LineRule.h"
#include "push/PushFormat.h"

std::string HistoryFragments(const UserRef& receiver, const RoomRef& room) {
  if (!receiver || !room) return "";
  std::vector<Line> lines = room->History().Lines();
  if (lines.empty()) return "";
  // The lines are formatted by a connection of the receiver's own that has no socket,
  // so they come out exactly as his stream would have had them.
  CJavaClientConnection formatter(kInvalidSocket, receiver->GetKey().c_str());
  for (const Line& line : lines) {
    if (!Hears(*receiver, line)) continue;
    CPushLine bytes = CPushLine::Of(line);
    if (bytes.Empty() || bytes.IgnoredBy(*receiver)) continue;
    formatter.AppendLine(bytes.Bytes(bytes.MarkFor(*receiver)), receiver);
  }
  std::string fragments = formatter.PendingText();
  if (fragments.empty()) return "";
  return "<div class=\"history\"><div class=\"historyhead\">最近的聊天记录:</div>" + fragments +
         "</div>";
}
