// A second process writing sessions, for the tests of two processes writing
// one session at once.
//
//   SessionWriter append <root> <project> <id> <count> <tag>
//       appends "<tag>-0" … "<tag>-<count-1>", one message per append
//   SessionWriter rewrite <root> <project> <id> <count>
//       rewrites the session to the one message "start", <count> times
#include "ZephraCodeKit/Sessions/SessionStore.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

using namespace zephra;

int main(int argc, char** argv)
{
    if (argc < 6)
        return 2;
    std::string mode = argv[1];
    SessionStore store(argv[2], argv[3]);
    std::string id = argv[4];
    try {
        if (mode == "append" && argc == 7) {
            int count = std::atoi(argv[5]);
            for (int i = 0; i < count; ++i)
                store.append({ Message::user(std::string(argv[6]) + "-" + std::to_string(i)) }, id);
            return 0;
        }
        if (mode == "rewrite" && argc == 6) {
            int count = std::atoi(argv[5]);
            for (int i = 0; i < count; ++i)
                store.rewrite(id, { Message::user("start") });
            return 0;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 2;
}
