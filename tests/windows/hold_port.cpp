// hold_port N: opens COM<N> as the program does and holds it until its
// standard input ends, so a test can try the port while another program
// has it. Prints "held" once the port is open; exits 1 if it cannot open.
#include <cstdio>
#include <cstdlib>

#include "serial/util.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hold_port N\n");
    return 2;
  }
  if (!corvant::OpenComPort8N1(std::atoi(argv[1]))) {
    std::fprintf(stderr, "hold_port: cannot open COM%s\n", argv[1]);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  corvant::CloseComPort();
  return 0;
}
