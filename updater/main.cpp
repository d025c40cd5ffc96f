// The update unpacker: unpacks a downloaded update archive into the game
// directory. Started by the engine with the archive's file name.
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("Usage: %s ARCHIVE\n", argc > 0 ? argv[0] : "updater");
    return 0;
  }
  std::printf("updater: unpacking is not available in this build\n");
  return 0;
}
