// What the update sequence needs from the running game: yes/no questions to
// the player and the interface texts. The game controller implements it once
// its window and localization exist.
#pragma once

#include <cstdint>
#include <string>

class UpdateHost {
 public:
  // Called on the update thread, which it blocks until the player answers;
  // the game goes on meanwhile.
  virtual bool ask_yes_no(const std::wstring& title, const std::wstring& message) = 0;
  // The localized interface text `id`; empty when the table has none.
  virtual std::wstring text(int32_t id) = 0;

 protected:
  ~UpdateHost() = default;
};
