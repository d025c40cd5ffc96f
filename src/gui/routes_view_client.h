// What the route chart and the replays list ask of the game controller,
// which attaches itself once at start-up and detaches before the elements
// are destroyed. Main thread only.
#pragma once

class RoutesViewClient {
 public:
  // A scene script is loaded: the chart ignores clicks.
  virtual bool scene_loaded() const = 0;
  // A yes/no dialog is open: the replays list ignores the pointer.
  virtual bool dialog_open() const = 0;
  // The user's pause state; the chart releases it when it goes.
  virtual void set_paused(bool paused) = 0;
  // Mode 2 with a replay index starts that replay.
  virtual void start_game(int mode, int replay) = 0;

  static void attach(RoutesViewClient* client) { attached_ = client; }
  static RoutesViewClient* attached() { return attached_; }

 protected:
  ~RoutesViewClient() = default;

 private:
  static inline RoutesViewClient* attached_ = nullptr;  // not owned
};
