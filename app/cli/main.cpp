/*
 * Passes the arguments after the program name to runCli and returns its exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "app/cli/cli.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = ferrypic::cli::runCli(args, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
