// Converts each page named on the command line a few times and prints the
// median time in milliseconds, one line per page: "<file> <ms>".
#include "ZephraCodeKit/Search/HTMLText.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

int main(int argc, char** argv)
{
    int runs = 7;
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        std::string page = content.str();
        std::vector<double> times;
        std::size_t length = 0;
        for (int run = 0; run < runs; ++run) {
            auto start = std::chrono::steady_clock::now();
            length = zephra::HTMLText::convert(page).size();
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        std::printf("%s %.2f %zu\n", argv[i], times[times.size() / 2], length);
    }
}
