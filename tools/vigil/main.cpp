/*
 * Hands the command line to vigil::Run and returns its status.
 */
#include "tools/vigil/driver.h"

int main(int argc, char** argv) { return vigil::Run(argc, argv); }
