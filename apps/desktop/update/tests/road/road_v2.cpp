// The second version of the install road's stand-in program: it reports itself and its pid.
#include <unistd.h>

#include <fstream>

// road_v2 ENDPOINT PUBKEY REPORT (the arguments of the version it replaced)
int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::ofstream(argv[3], std::ios::app) << "v2 " << ::getpid() << "\n";
  return 0;
}
