#include "cli/Cli.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace bv::cli {

int run(int argc, char** argv) {
    CLI::App app{"brevato-cli: resize, convert, rename and watermark batches of images"};
    app.require_subcommand(0, 1);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (app.get_subcommands().empty()) {
        std::cout << app.help();
    }
    return 0;
}

}  // namespace bv::cli
