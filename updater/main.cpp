// The update unpacker: unpacks a downloaded update archive (a zip file) into
// the current directory, the game directory. The engine starts it as
// "./updater64" with the archive's file name and waits for it; a player may run
// it by hand. Exit status 0 when everything was unpacked, 1 otherwise.
#include "unpacker.h"

int main(int argc, char** argv) {
  if (argc < 2) return 0;  // silently, as the engine never calls it so
  Unpacker unpacker(argv[1]);
  return unpacker.run() ? 0 : 1;
}
