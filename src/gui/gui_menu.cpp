// Loading a menu file into hidden elements, showing its pages, and turning
// the elements' action codes into settings changes and controller requests.
#include "gui/gui_menu.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <optional>

#include "core/game.h"
#include "core/log.h"
#include "core/memory_manager.h"
#include "core/unicode.h"
#include "gui/gui.h"
#include "gui/gui_button.h"
#include "gui/gui_check_box.h"
#include "gui/gui_credits.h"
#include "gui/gui_list_box.h"
#include "gui/gui_style.h"
#include "gui/gui_text.h"
#include "gui/gui_track_bar.h"
#include "media/sound.h"
#include "media/sound_stream.h"
#include "render/interface.h"
#include "render/opengl.h"
#include "routes/variables.h"
#include "storage/fs.h"
#include "storage/stream.h"

namespace {

// The next menu's block of action codes. Menus are made on the main thread.
int32_t action_base = GUIMenu::kFirstActionBase;
// The builder table shared by every menu; set_builders replaces it, and it only affects menus
// loaded afterwards. While a maker is null, records of that type are skipped with a log line in
// make_element.
MenuElementBuilders builders;

// Commands (item kind 0).
enum Command : int32_t {
  kContinue = 0,
  kNewGame = 1,
  kQuit = 2,
  kScrollUp = 4,
  kScrollDown = 5,
  kPause = 6,
  // The four speed codes are consecutive, so 1 << (code - kSpeed1) gives 1, 2, 4 and 8; for
  // example kSpeed4 (9) yields 1 << 2 = 4. run_command and refresh_item both rely on this order.
  kSpeed1 = 7,
  kSpeed2 = 8,
  kSpeed4 = 9,
  kSpeed8 = 10,
  kSkipScene = 11,
  kSkipToChoice = 12,
  kVariable = 13,
  kTravelMode = 14,
  kPlayPath = 15,
  kSave = 16,
};

// Settings (item kind 2).
enum Setting : int32_t {
  kAllowSkip = 0,
  kFullScreen = 1,
  kSubtitles = 2,
  kFullSelect = 3,
  kMusicVolume = 4,
  // The three volume codes must stay consecutive: refresh_item accepts a track bar only for codes
  // from kMusicVolume to kVoiceVolume.
  kEffectsVolume = 5,
  kVoiceVolume = 6,
  kMute = 7,
  kAutoSelect = 8,
  kProgressBar = 9,
};

// Positions and sizes beyond this many view widths are data errors: they
// would overflow the elements' pixel rectangles.
constexpr float kMaxViewUnits = 16.0f;

// strcasecmp ignores case, so "Main" and "main" also count as the start page.
bool is_main(const std::string& name) { return strcasecmp(name.c_str(), "MAIN") == 0; }

// Rejects NaN, the infinities and any magnitude above kMaxViewUnits; for example -3.5 passes and
// 20 fails.
bool sane(float v) { return std::isfinite(v) && std::fabs(v) <= kMaxViewUnits; }

// Sixteen wide characters hold any 32-bit int: "-2147483648" needs 11 plus the terminator.
std::wstring decimal(int value) {
  wchar_t text[16];
  std::swprintf(text, 16, L"%d", value);
  return text;
}

// The sound channel of a volume setting.
int32_t volume_channel(int32_t code) {
  // Any code other than music or effects maps to the voice channel; callers only pass the three
  // volume codes.
  return code == kMusicVolume ? kChannelMusic : code == kEffectsVolume ? kChannelEffects : kChannelVoice;
}

// Null without a game. The code-to-field mapping matches volume_channel, so a bar reads and writes
// the same setting it sends to the sound system.
int32_t* volume_setting(int32_t code) {
  if (g_game == nullptr) return nullptr;
  return code == kMusicVolume ? &g_game->volume_bgm : code == kEffectsVolume ? &g_game->volume_se : &g_game->volume_voice;
}

// The colour a control's label takes in its normal state.
void recolour_label(GUIElement* element) {
  // The label comes from whichever control class the element is; other elements, such as labels
  // and lists, are left untouched. colors[0] is the enabled colour that load_from copied from the
  // style.
  GUIText* label = nullptr;
  if (auto* button = dynamic_cast<GUIButton*>(element)) label = button->label;
  if (auto* box = dynamic_cast<GUICheckBox*>(element)) label = box->label;
  if (auto* bar = dynamic_cast<GUITrackBar*>(element)) label = bar->label;
  if (label != nullptr) label->set_color(element->colors[0]);
}

}  // namespace

// Each menu reserves the next block of action codes and starts one past its base. The first menu
// gets 301, and action_base becomes 1300, so the next menu starts at 1301; up to 999 elements stay
// inside one block.
GUIMenu::GUIMenu() : UniObj(0, ObjectKind::Menu), callback(&GUIMenu::on_action, this) {
  next_action = action_base + 1;
  action_base += kActionBlock;
}

// The sound system is asked to drop both streams only when it exists. The textures are released by
// their OwnedTexture members.
GUIMenu::~GUIMenu() {
  if (g_sound != nullptr) {
    g_sound->remove_sound(music);
    g_sound->remove_sound(extra_sound);
  }
}

void GUIMenu::set_builders(const MenuElementBuilders& table) { builders = table; }

// Static trampoline for the GUI callback: the context's owner is the menu bound in the
// constructor, so the cast recovers it and forwards the code.
bool GUIMenu::on_action(int action, const GUICallbackContext* context) {
  static_cast<GUIMenu*>(context->owner())->handle_action(action);
  return true;
}

// The element records follow the header and all page records. With 3 pages, element 2 sits at the
// header size + 3 page records + 2 element records. The result depends on pages being filled,
// which load_from does before any message uses it.
int64_t GUIMenu::element_offset(size_t index) const {
  return static_cast<int64_t>(MenuHeader::kSize) + static_cast<int64_t>(pages.size()) * int64_t{MenuPageRecord::kSize} +
         static_cast<int64_t>(index) * int64_t{MenuElementRecord::kSize};
}

// file_ is set before opening so the failure message and all later messages name the path. Without
// a file system the stream is not open and the load fails.
bool GUIMenu::load(const std::string& path) {
  file_ = path;
  ScopedStream stream(g_fs != nullptr ? g_fs->open(std::string_view(path)) : nullptr);
  if (!stream.is_open()) {
    Log::error(this, L"Menu: Unable to open menu file \"%s\"", path.c_str());
    return false;
  }
  return load_from(stream.get());
}

bool GUIMenu::load_from(Stream* stream) {
  // A menu read straight from a stream is named "menu" in messages.
  if (file_.empty()) file_ = "menu";
  const char* file = file_.c_str();
  MenuFile data;
  std::string error;
  if (!data.read(stream, file_, MenuFile::Trailer::Skip, &error)) {
    Log::error(this, L"Menu: %s", error.c_str());
    return false;
  }

  auto_show = data.header.auto_show != 0;
  style_name = std::string(data.header.style.text());
  show_height = data.header.show_height();
  background_id = data.header.background();
  music_id = data.header.music();
  sound_id = data.header.sound();
  page_count = data.header.page_count();
  element_count = data.header.element_count();
  // Pages are rebuilt in file order; page_at indexes this vector, while items refer to pages by
  // the record's id.
  pages.clear();
  pages.reserve(data.pages.size());
  for (const MenuPageRecord& record : data.pages) {
    pages.push_back({record.id(), std::string(record.name.text()), record.picture(), record.hold_open != 0});
  }

  // A missing style does not stop the load: entry_for then answers null, so only the styled
  // controls are dropped, while labels, variable displays, credits and the history list are still
  // made.
  style = g_gui != nullptr ? g_gui->get_style(style_name) : nullptr;
  if (style == nullptr) {
    Log::error(this, L"Menu: %s: style \"%s\" does not load; its buttons, check boxes, track bars and saves lists are left out",
               file, style_name.c_str());
  }

  // An id of -1 means no sound. A sound whose stream cannot be opened aborts the whole load.
  if (music_id != -1 && !open_sound(music_id, "music", &music)) return false;
  if (sound_id != -1) {
    if (!open_sound(sound_id, "second sound", &extra_sound)) return false;
    // The second sound is set to play once.
    if (extra_sound != nullptr) extra_sound->set_looping(false);
  }

  for (size_t i = 0; i < data.elements.size(); ++i) {
    const MenuElementRecord& record = data.elements[i];
    // An unknown type is skipped before a code is taken, so it uses no action code. An element
    // that make_element rejects has already consumed one.
    if (record.type() < 0 || record.type() >= kMenuElementTypes) {
      Log::error(this, L"Menu: %s: element %zu (byte %lld) has the unknown type %d; skipped", file, i,
                 static_cast<long long>(element_offset(i)), record.type());
      continue;
    }
    // make_element may rewrite kind, code and name for variable displays and credits, so the item
    // is stored only after the call.
    MenuItem item{next_action, record.page(), record.kind(), record.code(), nullptr, {}};
    ++next_action;
    GUIElement* element = make_element(record, i, localized_text(static_cast<uint32_t>(record.text())), item);
    if (element == nullptr) continue;
    // Every element starts hidden; show_page reveals a page's elements.
    element->set_visible(false);
    // Style colour slots: 0 enabled, 1 disabled, 2 mouse over. The label is recoloured because its
    // colour was set before these were copied.
    if (style != nullptr) {
      element->colors[0] = style->color_enabled;
      element->colors[1] = style->color_disabled;
      element->colors[2] = style->color_mouse_over;
      recolour_label(element);
    }
    item.element = element;
    items.push_back(item);
    if (element == route_chart) {
      // The route chart reacts to the pointer only when its record's kind is not -1.
      if (MenuRouteChart* routes = chart()) routes->set_active(item.kind != -1);
    }
  }

  // The background is required; its texture id is written into the OwnedTexture so the texture is
  // freed with the menu.
  if (!TextureLoader::load_texture_by_id(static_cast<uint32_t>(background_id), background.id())) {
    Log::error(this, L"Menu: %s: Unable to load the background picture (id %d)", file, background_id);
    return false;
  }
  for (const MenuPage& page : pages) {
    // Hides each page's elements; for hold-open pages this also runs hide_page's restoring of the
    // controller and subtitles.
    hide_page(&page);
    // Pages without a picture get no map entry; draw then uses the background for them.
    if (page.picture == -1) continue;
    OwnedTexture picture;
    if (!TextureLoader::load_texture_by_id(static_cast<uint32_t>(page.picture), picture.id())) {
      Log::error(this, L"Menu: %s: Unable to load the picture (id %d) of page \"%s\"", file, page.picture,
                 page.name.c_str());
      return false;
    }
    // The map takes ownership of the loaded texture.
    page_textures[page.id] = std::move(picture);
  }
  return true;
}

// Opens the sound by file-system id. Both the music and the second sound are created on
// kChannelMusic.
bool GUIMenu::open_sound(int32_t id, const char* what, SoundStream** out) {
  ScopedStream stream(g_fs != nullptr ? g_fs->open_id(id) : nullptr);
  if (!stream.is_open()) {
    Log::error(this, L"Menu: %s: Unable to open the %s (id %d)", file_.c_str(), what, id);
    return false;
  }
  // Without a sound system the menu stays silent; a sound that does not
  // decode is logged by the sound system and leaves *out null.
  if (g_sound != nullptr) *out = g_sound->create_sound(stream.get(), kChannelMusic);
  return true;
}

// Buttons, check boxes and track bars need an entry of their own kind. Other types, such as the
// saves list, accept the named entry of any kind, and the message then names no kind.
const StyleEntry* GUIMenu::entry_for(const MenuElementRecord& record, size_t index) {
  if (style == nullptr) return nullptr;
  const std::string name(record.entry.text());
  const StyleEntry* entry = style->get_entry(name);
  std::optional<StyleKind> wanted;
  switch (static_cast<MenuElementType>(record.type())) {
    case MenuElementType::Button: wanted = StyleKind::Button; break;
    case MenuElementType::CheckBox: wanted = StyleKind::CheckBox; break;
    case MenuElementType::TrackBar: wanted = StyleKind::TrackBar; break;
    default: break;
  }
  if (entry == nullptr || (wanted && entry->kind != *wanted)) {
    Log::error(this, L"Menu: %s: element %zu (byte %lld): style \"%s\" has no %s entry \"%s\"; skipped", file_.c_str(),
               index, static_cast<long long>(element_offset(index)), style_name.c_str(),
               wanted ? style_kind_name(*wanted) : "", name.c_str());
    return nullptr;
  }
  return entry;
}

GUIElement* GUIMenu::make_element(const MenuElementRecord& record, size_t index, const std::wstring& text,
                                  MenuItem& item) {
  const char* file = file_.c_str();
  const long long offset = static_cast<long long>(element_offset(index));
  const float x = record.x(), y = record.y(), w = record.w(), h = record.h();
  // The credits and the route chart cover the view whatever the record says.
  const auto type = static_cast<MenuElementType>(record.type());
  // Credits and the route chart skip the bounds check because they ignore the record's rectangle.
  const bool placed = type != MenuElementType::Credits && type != MenuElementType::RouteChart;
  if (placed && (!sane(x) || !sane(y) || !sane(w) || !sane(h))) {
    Log::error(this, L"Menu: %s: element %zu (byte %lld) lies outside the view (%g, %g, %g x %g); skipped", file,
               index, offset, double(x), double(y), double(w), double(h));
    return nullptr;
  }
  // A page link's code is an index into pages in file order, checked here so that handle_action
  // finds its target.
  if (item.kind == static_cast<int32_t>(MenuItemKind::Page) && page_at(item.code) == nullptr) {
    Log::error(this, L"Menu: %s: element %zu (byte %lld) goes to page %d of %zu; skipped", file, index, offset,
               item.code, pages.size());
    return nullptr;
  }
  // The atlas is 0 without a style; in that case the styled types already fail in entry_for.
  const int atlas = style != nullptr ? style->atlas_texture.get() : 0;
  const int32_t action = item.action;
  switch (type) {
    case MenuElementType::Button: {
      const StyleEntry* entry = entry_for(record, index);
      if (entry == nullptr) return nullptr;
      return new GUIButton(x, y, w, h, 0, action, text, entry, atlas, callback);
    }
    case MenuElementType::Label:
    case MenuElementType::Variable: {
      auto* label = new GUIText(x, y, w, h, 4, 0, kAlignLeft, kAnchorTop);
      label->set_text(text);
      if (type == MenuElementType::Variable) {
        // A variable display becomes a kVariable command, so refresh_item writes the variable's
        // value into it. The element's text names the variable and is kept in UTF-8 for the
        // lookup.
        item.kind = static_cast<int32_t>(MenuItemKind::Command);
        item.code = kVariable;
        item.name = wide_to_utf8(text);
      }
      return label;
    }
    case MenuElementType::Credits:
      // Credits become Show code 0, so each refresh of their page restarts them.
      item.kind = static_cast<int32_t>(MenuItemKind::Show);
      item.code = 0;
      return new GUICredits(text, localized_text(static_cast<uint32_t>(record.text2())));
    case MenuElementType::CheckBox: {
      const StyleEntry* entry = entry_for(record, index);
      if (entry == nullptr) return nullptr;
      return new GUICheckBox(x, y, w, h, action, text, entry, atlas, callback);
    }
    case MenuElementType::TrackBar: {
      const StyleEntry* entry = entry_for(record, index);
      if (entry == nullptr) return nullptr;
      return new GUITrackBar(x, y, w, h, action, entry, atlas, callback);
    }
    case MenuElementType::History: {
      auto* list = new GUIListBox(x, y, w, h, kHistoryListElement);
      // The history list is kept in list_box; show_page finds it again by its element type.
      list_box = list;
      return list;
    }
    case MenuElementType::RouteChart:
    case MenuElementType::SavesList:
    case MenuElementType::ReplaysList:
      // These three are made by the registered makers below.
      break;
  }
  const char* what = type == MenuElementType::RouteChart  ? "route chart"
                     : type == MenuElementType::SavesList ? "saves list"
                                                          : "replays list";
  GUIElement* element = nullptr;
  if (type == MenuElementType::RouteChart && builders.route_chart != nullptr) {
    element = builders.route_chart(action, callback);
    if (element != nullptr) route_chart = element;
  } else if (type == MenuElementType::SavesList && builders.saves_list != nullptr) {
    const StyleEntry* entry = entry_for(record, index);
    if (entry == nullptr) return nullptr;
    element = builders.saves_list(x, y, w, h, action, entry, atlas, callback);
    if (element != nullptr) {
      saves_list = element;
      // The saves and replays lists are initialised here. show_page does not call init on the
      // saves list; it rebuilds it only when the page holds a route chart.
      element->init();
    }
  } else if (type == MenuElementType::ReplaysList && builders.replays_list != nullptr) {
    element = builders.replays_list(x, y, w, h, action, callback);
    if (element != nullptr) {
      replays_list = element;
      element->init();
    }
  } else {
    Log::error(this, L"Menu: %s: element %zu (byte %lld): this build has no %s; skipped", file, index, offset, what);
  }
  return element;
}

// Null when there is no chart or the built element does not implement MenuRouteChart.
MenuRouteChart* GUIMenu::chart() const { return dynamic_cast<MenuRouteChart*>(route_chart); }

const GUIMenu::MenuPage* GUIMenu::page_at(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= pages.size()) return nullptr;
  return &pages[static_cast<size_t>(index)];
}

const GUIMenu::MenuPage* GUIMenu::find_page(const std::string& name) const {
  for (const MenuPage& page : pages) {
    if (strcasecmp(page.name.c_str(), name.c_str()) == 0) return &page;
  }
  return nullptr;
}

void GUIMenu::show_page(const MenuPage* page) {
  // Cleared first, so a null page with no "MAIN" page leaves nothing current and refresh does
  // nothing. When several pages are named "MAIN", the last one shown ends as current_page.
  current_page = nullptr;
  current_list = nullptr;
  if (page == nullptr) {
    for (const MenuPage& main : pages) {
      if (is_main(main.name)) show_page(&main);
    }
  } else {
    current_page = page;
    // A hold-open page hides the scene's choices, holds the pause and hides subtitles; hide_page
    // undoes this.
    if (page->hold_open) {
      if (controller_ != nullptr) {
        controller_->set_choices_shown(false);
        controller_->hold_pause(true);
      }
      if (g_gui != nullptr) g_gui->subtitles_visible = false;
    }
    for (const MenuItem& item : items) {
      GUIElement* element = item.element;
      // Elements of every other page are hidden, so only this page's elements show.
      if (item.page != page->id) {
        element->set_visible(false);
        continue;
      }
      // The history list jumps to its newest entry, and the route chart is flagged to be drawn
      // anew.
      if (element->element_type == kHistoryListElement) {
        if (auto* history = dynamic_cast<GUIListBox*>(element)) history->scroll_to_end();
      } else if (element->element_type == kRoutesElement) {
        element->list_valid = false;
      }
      element->set_visible(true);
      if (element != saves_list) element->init();
      switch (element->element_type) {
        case kSavesListElement:
        case kHistoryListElement:
        case kListBoxElement:
        case kReplaysListElement:
          // When a page holds several lists, the last one in item order receives the scroll
          // commands. The cast is null for an element that is not a GUIListMeta.
          current_list = dynamic_cast<GUIListMeta*>(element);
          break;
        case kRoutesElement:
          // The chart and the saves list share the saves: rebuild it.
          if (saves_list != nullptr) saves_list->init();
          break;
        default:
          break;
      }
    }
  }
  // The music starts again if a null hide_page stopped it. With a null page, this and refresh also
  // run after each inner call.
  if (music != nullptr && !music->is_playing()) music->play();
  refresh();
}

void GUIMenu::hide_page(const MenuPage* page) {
  // current_page is kept here, so return_to_main and refresh still see the page.
  if (page == nullptr) {
    for (const MenuItem& item : items) item.element->set_visible(false);
    if (music != nullptr) music->stop_sound();
    return;
  }
  current_page = nullptr;
  if (page->hold_open) {
    if (controller_ != nullptr) {
      controller_->set_choices_shown(true);
      controller_->hold_pause(false);
    }
    // Subtitles are shown again unless the game has them switched off; without a game they are
    // shown.
    if (g_gui != nullptr) g_gui->subtitles_visible = g_game == nullptr || !g_game->subtitles_off;
  }
  for (const MenuItem& item : items) {
    if (item.page == page->id) item.element->set_visible(false);
  }
}

bool GUIMenu::return_to_main() {
  // False when no page is shown or the shown page is already "MAIN".
  if (current_page == nullptr || is_main_page()) return false;
  hide_page(current_page);
  show_page(nullptr);
  return true;
}

void GUIMenu::set_enabled(bool on) {
  // enabled also gates wants_show. Items added by a later load take the elements' own interactive
  // state.
  enabled = on;
  for (const MenuItem& item : items) item.element->interactive = on;
}

// Without auto_show, the menu is always wanted. With show_height 0.3, a pointer at y 0.25 keeps an
// open page, and 0.35 closes it unless the page holds itself open. A closed menu opens only when
// enabled and the pointer is above 0.02.
bool GUIMenu::wants_show(float y) const {
  if (!auto_show) return true;
  if (current_page != nullptr) return current_page->hold_open || (enabled && y <= show_height);
  return enabled && y < 0.02f;
}

bool GUIMenu::holds_page_open() const { return current_page != nullptr && current_page->hold_open; }

bool GUIMenu::is_main_page() const { return current_page != nullptr && is_main(current_page->name); }

// This does nothing when the shown page has no list.
void GUIMenu::scroll_up() {
  if (current_list == nullptr) return;
  current_list->scroll_up();
  refresh();
}

void GUIMenu::scroll_down() {
  if (current_list == nullptr) return;
  current_list->scroll_down();
  refresh();
}

void GUIMenu::handle_action(int action) {
  if (current_page == nullptr) return;
  // A copy: going to a page or starting a game may change what is shown.
  const std::vector<MenuItem> snapshot = items;
  for (const MenuItem& item : snapshot) {
    if (item.action != action) continue;
    switch (static_cast<MenuItemKind>(item.kind)) {
      case MenuItemKind::Page: {
        const MenuPage* target = page_at(item.code);
        // The current page is hidden before the target is shown, so the hold-open state is
        // restored before the target may set it again.
        hide_page(current_page);
        if (target != nullptr) show_page(target);
        break;
      }
      case MenuItemKind::Setting:
        change_setting(item);
        break;
      case MenuItemKind::Command:
        run_command(item.code);
        break;
      default:
        break;
    }
  }
}

void GUIMenu::change_setting(const MenuItem& item) {
  auto* box = dynamic_cast<GUICheckBox*>(item.element);
  // Updates the check box and flags it for redrawing; does nothing when the element is not a check
  // box.
  const auto show = [box](bool checked) {
    if (box == nullptr) return;
    box->checked = checked;
    box->list_valid = false;
  };
  switch (item.code) {
    case kMusicVolume:
    case kEffectsVolume:
    case kVoiceVolume: {
      auto* bar = dynamic_cast<GUITrackBar*>(item.element);
      if (bar == nullptr) return;
      // The bar's level goes to the sound system when there is one, and always into the game's
      // setting when there is a game.
      if (g_sound != nullptr) g_sound->set_volume(volume_channel(item.code), bar->level);
      // Kept for GAME.INI while no sound system reports its volumes.
      if (int32_t* setting = volume_setting(item.code)) *setting = bar->level;
      return;
    }
    case kMute: {
      // The new mute state is the opposite of the box's checked flag. Without a box it is the
      // opposite of the sound system's state, and without a sound system it is true.
      const bool mute = box != nullptr ? !box->checked : !(g_sound != nullptr && g_sound->muted());
      if (g_game != nullptr) g_game->set_mute(mute);
      if (g_sound != nullptr) g_sound->set_mute(mute);
      show(mute);
      return;
    }
    default:
      break;
  }
  // The other settings live in the game, so they do nothing without one.
  if (g_game == nullptr) return;
  switch (item.code) {
    case kAllowSkip:
      g_game->allow_skip = !g_game->allow_skip;
      show(g_game->allow_skip);
      break;
    case kFullScreen: {
      const bool full = !g_game->full_screen;
      g_game->set_fullscreen(full);
      if (g_interface != nullptr) g_interface->set_fullscreen(full);
      // The box shows the game's value after the call, not the requested one.
      show(g_game->full_screen);
      break;
    }
    case kSubtitles: {
      // Subtitles turn on when they were off and off when they were on.
      const bool on = g_game->subtitles_off;
      g_game->set_subtitles(on);
      if (g_gui != nullptr) g_gui->subtitles_visible = on;
      show(!g_game->subtitles_off);
      break;
    }
    case kFullSelect:
      g_game->full_select = !g_game->full_select;
      show(g_game->full_select);
      break;
    case kAutoSelect:
      g_game->auto_select = !g_game->auto_select;
      show(g_game->auto_select);
      break;
    case kProgressBar:
      g_game->progress_off = !g_game->progress_off;
      show(!g_game->progress_off);
      break;
    default:
      break;
  }
}

void GUIMenu::run_command(int32_t code) {
  // The controller for requests only it can carry out; its absence is logged.
  const auto controller = [this, code]() {
    if (controller_ == nullptr) Log::error(this, L"Menu: %s: no game controller for command %d", file_.c_str(), code);
    return controller_;
  };
  bool again = true;  // whether the page's state is shown anew
  switch (code) {
    case kContinue:
      if (MenuController* c = controller()) c->continue_game();
      again = false;
      break;
    case kNewGame:
      if (MenuController* c = controller()) c->start_game(0, 0);
      again = false;
      break;
    case kQuit:
      if (MenuController* c = controller()) c->ask_quit();
      again = false;
      break;
    case kScrollUp:
      if (current_list != nullptr) current_list->scroll_up();
      break;
    case kScrollDown:
      if (current_list != nullptr) current_list->scroll_down();
      break;
    case kPause:
      // With a script loaded, this pauses a running clock and resumes a paused one; with no script
      // it asks for a pause.
      if (MenuController* c = controller()) c->set_paused(c->script_loaded() ? c->script_running() : true);
      break;
    case kSpeed1:
    case kSpeed2:
    case kSpeed4:
    case kSpeed8:
      if (MenuController* c = controller()) c->set_speed(1 << (code - kSpeed1));
      break;
    case kSkipScene:
      if (MenuController* c = controller()) c->request_skip_scene();
      break;
    case kSkipToChoice:
      if (MenuController* c = controller()) c->request_skip_to_choice();
      break;
    case kTravelMode:
      if (MenuRouteChart* routes = chart()) {
        // Toggles travel mode; refresh then enables the play-path button to match.
        routes->set_travel_mode(!routes->travel_mode());
        route_chart->list_valid = false;
      }
      break;
    case kPlayPath:
      if (MenuController* c = controller()) c->start_game(1, 0);
      again = false;
      break;
    case kSave:
      if (MenuController* c = controller()) c->request_save();
      again = false;
      break;
    default:  // 3 and the variable display do nothing; nor do unknown codes
      again = false;
      break;
  }
  // Commands that start, continue or quit a game, request a save, or are unknown skip the refresh.
  if (again) refresh();
}

void GUIMenu::refresh() {
  // Only the items of the shown page are refreshed.
  if (current_page == nullptr) return;
  for (const MenuItem& item : items) {
    if (item.page == current_page->id) refresh_item(item);
  }
}

void GUIMenu::refresh_item(const MenuItem& item) {
  GUIElement* element = item.element;
  MenuController* c = controller_;
  switch (static_cast<MenuItemKind>(item.kind)) {
    case MenuItemKind::Setting: {
      if (auto* bar = dynamic_cast<GUITrackBar*>(element)) {
        // A track bar with a non-volume code is left unchanged.
        if (item.code < kMusicVolume || item.code > kVoiceVolume) return;
        if (g_sound != nullptr) {
          // The level is read back from the sound system, or else from the game's setting, and is
          // shown as text; a level of 75 shows "75".
          bar->level = g_sound->get_volume(volume_channel(item.code));
        } else if (const int32_t* setting = volume_setting(item.code)) {
          bar->level = *setting;
        }
        bar->list_valid = false;
        bar->set_text(decimal(bar->level));
        return;
      }
      auto* box = dynamic_cast<GUICheckBox*>(element);
      if (box == nullptr || g_game == nullptr) return;
      bool checked = box->checked;
      switch (item.code) {
        case kAllowSkip: checked = g_game->allow_skip; break;
        case kFullScreen: checked = g_game->full_screen; break;
        case kSubtitles: checked = !g_game->subtitles_off; break;
        case kFullSelect: checked = g_game->full_select; break;
        case kMute: checked = g_sound != nullptr ? g_sound->muted() : g_game->mute.load(); break;
        case kAutoSelect: checked = g_game->auto_select; break;
        case kProgressBar: checked = !g_game->progress_off; break;
        // Unknown setting codes leave the box untouched.
        default: return;
      }
      // Flagged for redrawing only when the state changed.
      if (box->checked != checked) {
        box->checked = checked;
        box->list_valid = false;
      }
      return;
    }
    case MenuItemKind::Show:
      // Show code 0 restarts and shows the credits; code 1 only flags the element for redrawing.
      if (item.code == 0) {
        if (auto* credits = dynamic_cast<GUICredits*>(element)) {
          credits->restart();
          credits->set_visible(true);
        }
      } else if (item.code == 1) {
        element->list_valid = false;
      }
      return;
    case MenuItemKind::Command:
      break;
    default:
      return;
  }
  auto* button = dynamic_cast<GUIButton*>(element);
  const auto select = [button](bool selected) {
    if (button == nullptr) return;
    button->selected = selected;
    button->list_valid = false;
  };
  // Without a game, the speed counts as 1, so the 1x button is selected.
  const int speed = g_game != nullptr ? g_game->speed.load() : 1;
  switch (item.code) {
    case kContinue:
      element->set_enabled(c != nullptr && c->has_saves());
      break;
    case kScrollUp:
      // Scrolling up is enabled while the selection is not the first entry.
      element->set_enabled(current_list != nullptr && current_list->get_selected() != 0);
      break;
    case kScrollDown: {
      // Unsigned as the lists count; an empty list has nothing below (the
      // count less one would wrap).
      const uint64_t count = current_list != nullptr ? static_cast<uint64_t>(current_list->get_count()) : 0;
      // With count 5 and selection 3, 4 > 3 enables the button; with selection 4 it is disabled. A
      // count of 0 stops the check before get_selected, which also covers a null list.
      element->set_enabled(count > 0 && count - 1 > static_cast<uint64_t>(current_list->get_selected()));
      break;
    }
    case kPause:
      // Selected while a loaded script's clock is paused.
      select(c != nullptr && c->script_loaded() && !c->script_running());
      break;
    case kSpeed1:
      select(speed == 1);
      break;
    case kSpeed2:
    case kSpeed4:
    case kSpeed8:
      // 2x, 4x and 8x are also enabled each refresh; 1x is only selected.
      select(speed == 1 << (item.code - kSpeed1));
      element->set_enabled(true);
      break;
    case kSkipScene:
    case kSkipToChoice:
      element->set_enabled(c != nullptr && c->skip_allowed());
      break;
    case kVariable:
      // The value is shown as a 16-bit signed number: 70000 shows as 4464, and -1 stays -1.
      if (g_variables != nullptr) element->set_text(decimal(static_cast<int16_t>(g_variables->get_var(item.name))));
      break;
    case kPlayPath: {
      const MenuRouteChart* routes = chart();
      // Playing a path is enabled only while the chart is in travel mode.
      element->set_enabled(routes != nullptr && routes->travel_mode());
      break;
    }
    case kSave:
      element->set_enabled(true);
      break;
    default:
      break;
  }
}

void GUIMenu::draw() {
  if (g_opengl == nullptr) return;
  // Pages without a picture draw the background. A page with a picture uses its own texture, or -1
  // when the texture is missing from the map.
  int texture = background.get();
  if (current_page != nullptr && current_page->picture != -1) {
    const auto found = page_textures.find(current_page->id);
    texture = found != page_textures.end() ? found->second.get() : -1;
  }
  g_opengl->draw_texture_checked(texture);
  // These lists draw themselves in this fixed order, and only while visible.
  for (GUIElement* list : {saves_list, route_chart, replays_list}) {
    if (list != nullptr && list->visible) list->draw();
  }
}
