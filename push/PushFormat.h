// Pieces of the pushed fragments that are worth calling on their own (tests, fuzzing).
#pragma once

#include <string>
#include <string_view>

#include "chat/Line.h"

class CUserSession;

// bytes as they may stand between the single quotes of a script string inside a
// script element of a GB2312 page, and still read back as bytes when the script runs:
// '\\', '\'', '"', CR and LF are written with a backslash, other bytes below 0x20 and
// DEL as \xNN, and "</" and "<!" as "<\/" and "<\!", so neither the string nor the
// script element can end early. Whole GBK characters (two bytes, or four with digits
// second and fourth) pass unchanged; a lead byte that begins no whole character
// becomes '?', so it cannot join the next byte, a backslash above all, into a
// character. Pure; safe from any thread.
std::string ScriptStringText(std::string_view bytes);

// One line as every receiver sees it, prepared once for all of them: the cleaned
// values, the ignore name and, built on first use and kept, the bytes for each mark
// (0: the public form; 1 and 2: the receiver is named in the line and gets the copy into
// his selfword frame). Not thread-safe: one delivery owns it.
class CPushLine {
 public:
  // A public line (speech): from cut to 48 bytes, to to 98.
  static CPushLine Public(const char* to, const char* from, const char* text, const char* colour);
  // A box, notice, whisper, room event or page: from cut to 148 bytes
  // (a notice's from is the server's own text and kept whole), to to 48.
  static CPushLine Box(LineType type, const char* from, const char* text, const char* colour,
                       const char* to);
  // line as its receivers see it: a room line shown as speech is Public, every other
  // line a Box of its type, with from and to as shown (Line::ShownFrom); a room box
  // names no addressee. A text field stops at its first NUL byte.
  static CPushLine Of(const Line& line);

  // True when there is nothing to append (no from or no text).
  bool Empty() const { return empty_; }
  // True when receiver ignores the sender of this line.
  bool IgnoredBy(const CUserSession& receiver) const;
  // 0, or 1 and 2 when receiver is named in the line (the speaker's and the
  // addressee's marks of the public line and of the whisper).
  int MarkFor(const CUserSession& receiver) const;
  // The bytes that one receiver with mark gets, scroll script included.
  const std::string& Bytes(int mark);

 private:
  CPushLine() = default;
  void Build(int mark, std::string& out) const;

  bool public_ = false;
  bool empty_ = true;
  LineType type_ = kLinePublic;
  std::string text_;
  std::string ignoreName_;  // the sender as the ignore lists hold it
  bool hasIgnoreName_ = false;
  std::string sender_;      // cleaned
  std::string shade_;
  std::string fromName_, toName_, toLabel_;
  bool hasFrom_ = false, hasTo_ = false;
  bool talkTopic_ = false;  // the text names a talk partner who is not here
  std::string bytes_[3];
  bool built_[3] = {false, false, false};
};
