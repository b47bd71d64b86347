// brevato-bench-together: runs several brevato-cli commands in one process, all
// started at once, each on a thread of its own, and ends with the highest of
// their exit statuses. The benchmark times two exports started together this
// way against one export over both sets of files: the runs of one process
// share one budget of images in flight.
//
//     brevato-bench-together export ARGS... --and export ARGS...
#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/Cli.h"

int main(int argc, char** argv) {
    std::vector<std::vector<std::string>> commands(1);
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--and")
            commands.emplace_back();
        else
            commands.back().push_back(argv[i]);
    }
    if (std::any_of(commands.begin(), commands.end(), [](const auto& c) { return c.empty(); })) {
        std::cerr << "usage: brevato-bench-together COMMAND ARGS... [--and COMMAND ARGS...]...\n";
        return 2;
    }
    std::vector<int> statuses(commands.size(), 0);
    std::vector<std::ostringstream> errors(commands.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        threads.emplace_back([&, i] {
            std::istringstream in;
            bv::cli::Streams io{in, std::cout, errors[i]};
            statuses[i] = bv::cli::run(commands[i], io);
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& e : errors) std::cerr << e.str();
    return *std::max_element(statuses.begin(), statuses.end());
}
