// Process entry of the chat server.
#include "host/ServiceHost.h"

int main(int argc, char** argv) { return RunCommandLine(argc, argv); }
