/*
 * Passes the process arguments to vesperia::run and exits with its result.
 */
#include "startup/lib.h"

int main(int argc, char** argv) {
  return vesperia::run(argc, argv);
}
