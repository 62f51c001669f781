#include "zephra-code/CommandLine.h"

// The part of zephra-code that loads the engine: every action but the help
// and version texts, which the launcher answers without it.
int main(int argc, char** argv) { return zephra::CommandLine::main(argc, argv); }
