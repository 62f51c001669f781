// `GlobToolCommand ROOT PATTERN` runs the Glob tool once on ROOT and prints its
// output: the tool as a whole process, timed beside find and fd
// (Benchmarks/file_tools.sh). It links the engine and nothing else, so its
// start-up is the tool's own and not the benchmark library's.

#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Tools/GlobTool.h"

#include <iostream>

using namespace zephra;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: GlobToolCommand ROOT PATTERN\n";
        return 2;
    }
    ToolContext context(argv[1]);
    auto output = GlobTool().run(JSONValue::object({ { "pattern", argv[2] }, { "path", argv[1] } }), context, {});
    std::cout << output.text << '\n';
    return output.isError ? 1 : 0;
}
