#include "zephra-code/CommandLine.h"

int main(int argc, char** argv) { return zephra::CommandLine::main(argc, argv); }
