// The readable form of a menu file for authors: `qvtool menu compile` turns
// it into the binary menu file, `decompile` turns a menu file back into it
// (compiling that gives the same bytes), `show` lists its pages and controls.
//
//   menu style "NAME" background ID [show_height F] [music ID] [sound ID]
//        [auto_show N] [pad HEX]
//   page ID "NAME" [picture ID] [hold_open N] [pad HEX]
//   TYPE [page P] [entry "NAME"] [text N] [text2 N] [at X Y] [size W H]
//        [do KIND CODE] [pad HEX]
//   trailer HEX
//
// One `menu` line comes first; pages and elements keep their order within
// their own tables. TYPE is button, label, credits, checkbox, trackbar,
// routes, history, saves, variable or replays, or "element N" for any other
// type number. An ID is a number or a quoted file name that the compiler
// looks up in the game's archives; P is a page id or a quoted page name.
// KIND CODE is "command NAME", "page P" (the page's position or its quoted
// name), "setting NAME", "show credits" or "show redraw", or two numbers.
// Floats that text cannot carry exactly are written "bits:HHHHHHHH". Names
// are quoted, with the escapes \" \\ and \xHH. "pad HEX" gives the bytes the
// engine does not read (and what follows a name's NUL) in record order;
// "trailer HEX" the bytes after the last record. A word starting with "#"
// starts a comment.
// Omitted fields are 0, except music, sound and picture (-1) and the action
// (command nothing).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "gui/gui_menu_file.h"

class MenuText {
 public:
  // A file name of the text to its file-system id; -1 when there is none.
  using IdOfName = std::function<int32_t(const std::string& name)>;
  // A file-system id to its file name, for comments; empty when unknown.
  using NameOfId = std::function<std::string(int32_t id)>;

  // The menu file of `text`; false with `error` set to "SOURCE:LINE: what is
  // wrong". Without `id_of`, quoted file names are refused.
  static bool compile(const std::string& text, const std::string& source, const IdOfName& id_of,
                      std::string* bytes, std::string* error);
  // The text of a menu file. False with `error` set when the file holds a
  // name field without its NUL, which the text cannot give back.
  static bool decompile(const MenuFile& file, const NameOfId& name_of, std::string* text, std::string* error);

  // "button", ..., or "element N".
  static std::string type_name(int32_t type);
  // "command new_game", "page 2", "setting mute", "show credits", or the
  // two numbers.
  static std::string action_name(int32_t kind, int32_t code);
};
