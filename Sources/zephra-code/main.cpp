#include <cstdio>

// The command-line agent grows here; until its front end lands it only says so.
int main()
{
    std::puts("zephra-code: the command-line agent is not built yet; the engine libraries and their tests are.");
    return 0;
}
