// Micro benchmarks of the pieces on the hot path of every request and chat line.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "chat/Line.h"
#include "chat/MessageList.h"
#include "cluster/Envelope.h"
#include "cluster/LineWire.h"
#include "cluster/Messages.h"
#include "cluster/Wire.h"
#include "commands/CommandParser.h"
#include "foundation/NamedLock.h"
#include "foundation/Settings.h"
#include "foundation/TextBuffer.h"
#include "frontend/FormFields.h"
#include "frontend/IncludeFile.h"
#include "push/PushFormat.h"

static void BM_TextBufferAppendResponse(benchmark::State& state) {
  const char* piece = "<div align=\"LEFT\"><font class=\"message\">line of chat text</font></div>\n";
  for (auto _ : state) {
    CTextBuffer b;
    b.SetIncrement(4096);
    for (int i = 0; i < state.range(0); ++i) b.Append(piece);
    benchmark::DoNotOptimize(b.Text());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TextBufferAppendResponse)->Arg(16)->Arg(256);

// One cluster line (a public line of about 200 bytes) wrapped by its sender and
// unwrapped by a peer: the cost that the seal adds to every message on the bus.
static void BM_EnvelopeWrapUnwrap(benchmark::State& state) {
  CEnvelope sender("bench-cluster-secret-0123", "zentak", "node1", "0123456789abcdef");
  CEnvelope receiver("bench-cluster-secret-0123", "zentak", "node2", "fedcba9876543210");
  const std::string payload = CWireWriter()
                                  .Add("P2")
                                  .Add("room")
                                  .Add(3)
                                  .Add("#0000FF")
                                  .Add("speaker")
                                  .Add(std::string(static_cast<size_t>(state.range(0)), 'x'))
                                  .Text();
  COpenedMessage opened;
  const long long now = WallClockMs();
  for (auto _ : state) {
    std::string sealed = sender.Wrap("zentak.ev", payload, now);
    benchmark::DoNotOptimize(receiver.Unwrap("zentak.ev", sealed, now, opened));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
}
BENCHMARK(BM_EnvelopeWrapUnwrap)->Arg(200)->Arg(4000);

// One private line (PM, late in the table of kinds) as a peer reads it: the netstrings
// alone (Arg 0), and read by the table, its tag looked up and its count checked (Arg 1).
static void BM_ReadLineMessage(benchmark::State& state) {
  const std::string payload = CMessageWriter(MessageKind::kPrivate)
                                  .Add(kPrivateTarget, "k1x2y3")
                                  .Add(kPrivateRoom, "room")
                                  .Add(kPrivateType, 4)
                                  .Add(kPrivateColour, "#0000FF")
                                  .Add(kPrivateFrom, "speaker")
                                  .Add(kPrivateText, std::string(200, 'x'))
                                  .Add(kPrivateTo, "listener")
                                  .Add(kPrivateMode, 1)
                                  .Text();
  std::vector<std::string_view> fields;
  CMessage message;
  for (auto _ : state) {
    if (state.range(0) == 0)
      benchmark::DoNotOptimize(ParseWire(payload, fields));
    else
      benchmark::DoNotOptimize(ReadMessage(payload, message));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadLineMessage)->Arg(0)->Arg(1);

static void BM_SettingLookup(benchmark::State& state) {
  LoadSettingsFromText("[general]\nnodeid = n1\nname = chat\n[network]\nhttp_port = 8080\n");
  for (auto _ : state) benchmark::DoNotOptimize(GetSetting("general", "nodeid"));
  FreeSettings();
}
BENCHMARK(BM_SettingLookup);

static void BM_FormFieldsParse(benchmark::State& state) {
  const char* body =
      "session=abc123xyz&RoomName=%B4%F3%CC%FC&towho=%B4%F3%BC%D2&towhoway=&addwordcolor=%230000ff"
      "&addsays=%CB%B5&message=%C4%E3%BA%C3+world";
  for (auto _ : state) {
    CFormFields f;
    f.Parse("/mainform", body);
    benchmark::DoNotOptimize(f.GetField("message"));
  }
}
BENCHMARK(BM_FormFieldsParse);

static void BM_ParseCommand(benchmark::State& state) {
  LoadSettingsFromText("[text]\nMSG_COMMAND_JOIN = JOIN\nMSG_COMMAND_HELP = HELP\n");
  ResetCommandTable();
  for (auto _ : state) {
    char text[] = "/join lobby now";
    benchmark::DoNotOptimize(ParseCommand(text));
  }
  FreeSettings();
}
BENCHMARK(BM_ParseCommand);

// ---------------------------------------------------------------- large texts

// A run of appends must cost time linear in the bytes appended: the time per byte (the
// bytes/s column) stays the same from 8 MiB to 64 MiB, and the fitted complexity is N.
static void BM_TextBufferAppendLines(benchmark::State& state) {
  const size_t total = static_cast<size_t>(state.range(0));
  const std::string line(99, 'l');
  for (auto _ : state) {
    CTextBuffer b;
    b.SetIncrement(4096);
    for (size_t n = 0; n < total; n += line.size() + 2) {
      b.Append(line.c_str());
      b.Append("\r\n");
    }
    benchmark::DoNotOptimize(b.Text());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_TextBufferAppendLines)
    ->RangeMultiplier(2)
    ->Range(8 << 20, 64 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// A site file included whole into a response, as a request for a large file (a chat
// log, a page) does.
static void BM_IncludeFileLarge(benchmark::State& state) {
  const size_t total = static_cast<size_t>(state.range(0));
  char dir[] = "/tmp/zentak-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("mkdtemp");
    return;
  }
  const std::string path = std::string(dir) + "/big.txt";
  {
    std::ofstream out(path, std::ios::binary);
    const std::string line = std::string(79, 'f') + "\n";
    for (size_t n = 0; n < total; n += line.size()) out << line;
  }
  LoadSettingsFromText(std::string("[path]\ncurrent = ") + dir + "\n");
  for (auto _ : state) {
    CTextBuffer b;
    b.SetIncrement(4096);
    IncludeFile("big.txt", b);
    benchmark::DoNotOptimize(b.Text());
  }
  FreeSettings();
  unlink(path.c_str());
  rmdir(dir);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_IncludeFileLarge)
    ->RangeMultiplier(2)
    ->Range(8 << 20, 64 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// ---------------------------------------------------------------- message store

// An answer looked up by serial in a full store, as a consumer's reply is under "MsgList":
// the time per lookup stays the same from 1000 to 100000 records (complexity 1).
static void BM_MessageStoreLookup(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  CLockGuard held(NamedLock(LockId::MsgList));  // the store's callers hold it
  CMessageList store(static_cast<size_t>(records));
  const std::string record = NodeRecord("ET", {});
  for (int i = 0; i < records; ++i) store.AddRecord(i, record);
  int serial = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.SetStatus(serial, 1));
    serial = (serial + 7919) % records;
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MessageStoreLookup)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Complexity(benchmark::o1);

// ---------------------------------------------------------------- chat lines

// What every line costs before its receivers: the line built as one value and its bytes
// for the receivers it does not name (the push delivery's share of a line), against the
// bytes made straight from the texts, as they would be without the value.
const std::string kLineText(150, 'x');

static void BM_RoomLineAsValue(benchmark::State& state) {
  for (auto _ : state) {
    Line line =
        Line::Speech("loadroom", kLinePublic, "#0000ff", "speaker7", "大家", kLineText, "n1");
    CPushLine bytes = CPushLine::Of(line);
    benchmark::DoNotOptimize(bytes.Bytes(0).size());
  }
}
BENCHMARK(BM_RoomLineAsValue);

static void BM_RoomLineFromTexts(benchmark::State& state) {
  for (auto _ : state) {
    CPushLine bytes = CPushLine::Public("大家", "speaker7", kLineText.c_str(), "#0000ff");
    benchmark::DoNotOptimize(bytes.Bytes(0).size());
  }
}
BENCHMARK(BM_RoomLineFromTexts);

// A line of another node read from its bus message, as each node's fan-out does.
static void BM_RoomLineFromTheBus(benchmark::State& state) {
  const std::string message = LineMessage(
      Line::Speech("loadroom", kLinePublic, "#0000ff", "speaker7", "大家", kLineText, "n1"));
  CMessage read;
  for (auto _ : state) {
    ReadMessage(message, read);
    Line line;
    benchmark::DoNotOptimize(LineFromMessage(read, line));
  }
}
BENCHMARK(BM_RoomLineFromTheBus);
