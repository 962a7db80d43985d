// The pushed fragments of public lines, whispers, room events and room notices, built
// from hostile values: speaker, addressee and colour may hold any bytes (the speaker
// has a name: not colons alone); the line holds what message posting hands on (its
// markup characters cleaned; quotes, backslashes and line ends kept).
//
// Input: a byte that picks the receiver (0 the speaker, 1 the addressee, else a third
// user), then up to four lines, each a byte for its form and four values (speaker,
// addressee, colour, line), each ended by a byte 0xFF or the end of the input.
//
// Checked after every line, on all the output the connection holds: nothing reads
// outside its storage (the sanitizers), and the fragments' script strings and tags stay
// closed (CheckFragment).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "chat/Line.h"
#include "chat/NameRules.h"
#include "chat/TypedText.h"
#include "chat/UserSession.h"
#include "fuzz/FragmentChecker.h"
#include "push/JavaClientConnection.h"

// The server's literals must be GB2312 in this build, as in the server's own (the
// sources are converted by scripts/clang-sources.sh): "大家" is B4 F3 BC D2.
static_assert(sizeof("大家") == 5 && "大家"[0] == '\xB4' && "大家"[3] == '\xD2',
              "build the fuzz targets from the GB2312 copy of the sources");

namespace {
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Bytes up to the next 0xFF, cut at a zero byte (the values are texts).
  std::string Value() {
    size_t end = at_;
    while (end < size_ && data_[end] != 0xFF) ++end;
    std::string v(reinterpret_cast<const char*>(data_ + at_), end - at_);
    at_ = end < size_ ? end + 1 : end;
    return v.c_str();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

std::string NameOf(const std::string& value) {
  return value.substr(0, value.find(':')).substr(0, 48);
}

void Show(const char* label, const std::string& value) {
  std::fprintf(stderr, "  %s: \"", label);
  for (unsigned char c : value) {
    if (c >= 0x20 && c < 0x7f && c != '\\')
      std::fputc(c, stderr);
    else
      std::fprintf(stderr, "\\x%02x", c);
  }
  std::fprintf(stderr, "\"\n");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const int first = in.Byte();
  const int receiverChoice = first % 3;
  // Texts are shown as the server shows them, with or without keep_char_refs,
  // keep_typed and links.
  TypedRules rules;
  rules.quotes = false;
  rules.keepCharRefs = (first / 3) % 2 == 1;
  rules.keepTyped = (first / 6) % 2 == 1;
  rules.links = (first / 12) % 2 == 1;
  CJavaClientConnection connection(kInvalidSocket, "kme");
  UserRef receiver;

  for (int line = 0; line < 4 && in.More(); ++line) {
    int form = in.Byte() % 5;
    std::string from = in.Value(), to = in.Value(), colour = in.Value(), text = in.Value();
    text = ShownTyped(text, rules);
    // Every line comes from someone with a name: a speaker whose first bytes (those the
    // forms keep) are colons alone has none.
    if (from.substr(0, 48).find_first_not_of(':') == std::string::npos) from.insert(0, "u");
    if (!receiver) {
      std::string name = receiverChoice == 0   ? NameOf(from)
                         : receiverChoice == 1 ? NameOf(to)
                                               : "carol";
      receiver = std::make_shared<CUserSession>(name.c_str(), "", "0", "#000000", kNoRoomName, "n1",
                                                "kme", 1, "127.0.0.1");
      receiver->SetRemovalMode(1);  // leaves without posting anything
    }
    // The five forms: speech and refusal to the room, whisper, room event and box to one
    // user (a box keeps the addressee that a room box would drop).
    const LineType types[] = {kLinePublic, kLineRefusal, kLineWhisper, kLineRoomEvent, kLinePublic};
    const LineType type = types[form < 4 ? form : 4];
    if (form < 2)
      connection.Send(Line::Speech("", type, colour, from, to, text, "n1"), receiver, nullptr);
    else
      connection.Send(Line::ToUser("", "", type, colour, from, text, to), receiver, nullptr);
    std::string output = connection.PendingText();
    std::string why = CheckFragment(output);
    if (why.empty()) continue;
    std::fprintf(stderr, "push format: %s\nafter line %d (form %d), seen by \"%s\":\n", why.c_str(),
                 line + 1, form, receiver->GetName().c_str());
    Show("speaker", from);
    Show("addressee", to);
    Show("colour", colour);
    Show("line", text);
    Show("output", output);
    std::abort();
  }
  return 0;
}
