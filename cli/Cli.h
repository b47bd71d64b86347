// The command-line tool's entry point, kept in a library so tests can call it.
#pragma once

#include <iosfwd>

namespace bv::cli {

int run(int argc, char** argv);

}  // namespace bv::cli
