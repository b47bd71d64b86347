/*
 * Passes the arguments to bv::cli::run and returns its result as exit status.
 */
#include "cli/Cli.h"

int main(int argc, char** argv) { return bv::cli::run(argc, argv); }
