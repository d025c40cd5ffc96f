// The controller's side of the seams other subsystems call through: the
// window loop, the GUI manager, the menus and the update check. Each call is
// forwarded to the one Game, whose own names and results stay those of the
// controller (the window asks `quit_requested()` of a flag, a menu starts a
// game without a result).
#pragma once

#include <cstdint>
#include <string>

#include "gui/gui.h"
#include "gui/gui_menu.h"
#include "gui/gui_saves_list.h"
#include "gui/routes_view_client.h"
#include "render/interface.h"
#include "update/update_host.h"

class Game;

class GameSeams final : public InterfaceClient,
                        public GUIClient,
                        public MenuController,
                        public SavesListClient,
                        public RoutesViewClient,
                        public UpdateHost {
 public:
  explicit GameSeams(Game& game) : game_(game) {}

  // ---- the window loop (main thread) ----
  void attach_keys(KeyState* keys) override;
  void process_mouse(MouseState mouse) override;
  void show_fps(int frames) override;
  void frame() override;
  void quit() override;
  bool quit_requested() const override;
  bool full_screen() const override;
  void set_fullscreen(bool on) override;
  // Also the menus'.
  void set_paused(bool paused) override;
  void on_resize(int w, int h) override;

  // ---- the GUI manager and the saves list (main thread) ----
  bool scene_loaded() const override;
  bool dialog_open() const override;
  bool load_save(const SaveEntry& entry) override;
  void ask_delete_save() override;
  void on_pointer_move(float y) override;

  // ---- the menus (main thread) ----
  void continue_game() override;
  void start_game(int mode, int replay) override;
  void ask_quit() override;
  void hold_pause(bool hold) override;
  void set_speed(int speed) override;
  void request_skip_scene() override;
  void request_skip_to_choice() override;
  void request_save() override;
  bool skip_allowed() const override;
  void set_choices_shown(bool shown) override;
  bool script_loaded() const override;
  bool script_running() const override;
  bool has_saves() const override;

  // ---- the update check (update thread) ----
  // False without asking once the game is shutting down.
  bool ask_yes_no(const std::wstring& title, const std::wstring& message) override;
  std::wstring text(int32_t id) override;

 private:
  Game& game_;
};
