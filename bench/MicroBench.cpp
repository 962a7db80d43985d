// Micro benchmarks of the pieces on the hot path of every request and chat line.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "chat/CommandParser.h"
#include "foundation/Settings.h"
#include "foundation/TextBuffer.h"
#include "frontend/FormFields.h"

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
    char* target = nullptr;
    char* rest = nullptr;
    benchmark::DoNotOptimize(ParseCommand(text, &target, &rest));
  }
  FreeSettings();
}
BENCHMARK(BM_ParseCommand);
