// PLACEHOLDER until message posting and the chat commands land.
#include "commands/ChatInput.h"

void RunChatInput(CRequestContext&, int, char*, char*) {}
void RunManagerButtons(CRequestContext&) {}
