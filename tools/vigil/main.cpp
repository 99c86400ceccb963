#include <cstdio>

int main(int argc, char** argv) {
  std::fputs("Usage: vigil [OPTIONS] EVTX-FILE\n", stderr);
  return 1;
}
