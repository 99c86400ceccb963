/*
 * Hands the command line to quarry::Run and returns its status.
 */
#include "tools/quarry/driver.h"

int main(int argc, char** argv) { return quarry::Run(argc, argv); }
