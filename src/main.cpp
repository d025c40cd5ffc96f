// The quorvel program: builds the command-line parser and the game controller,
// runs start-up, hands the main thread to the window loop and tears down.
#include <clocale>
#include <cstdlib>

#include "core/cmdline_parser.h"
#include "core/game.h"
#include "core/log.h"
#include "core/memory_manager.h"
#include "render/interface.h"

int main(int argc, char** argv) {
  // Fixed, not taken from the environment: wide formatting of narrow UTF-8
  // arguments in log messages needs a UTF-8 character type.
  std::setlocale(LC_CTYPE, "C.UTF-8");

  CmdlineParser* parser = new CmdlineParser(argc, argv);
  parser->set_program_name(L"quorvel");

  Game* game = new Game();
  if (!game->init()) {
    tracked_delete(&game);
    tracked_delete(&parser);
    MemoryManager::dump();
    return 1;
  }

  // The main thread belongs to the window's event loop until the game quits
  // (the window closed, the quit dialog, an applied update).
  const int status = game->window()->run();

  if (verbose_level > 2) MemoryManager::dump();
  tracked_delete(&game);
  tracked_delete(&parser);
  if (verbose_level > 2) MemoryManager::dump();
  return status == 0 ? 0 : 1;
}
