/*
 * Runs the manager that owns the four built-in texts and the cached styles, and drives every
 * listed element each frame. The constructor creates the font slots first, then the texts, and
 * takes the texts back out of the element list so that only explicit calls draw and resize them.
 * The destructor undoes this in reverse, detaching the log and the overlay before the texts they
 * write to are deleted. Pointer input goes to elements newest first and drawing goes oldest first,
 * so the element painted on top also gets the press first.
 */
#include "gui/gui.h"

#include <algorithm>

#include "core/game.h"
#include "core/localization.h"
#include "core/memory_manager.h"
#include "gui/gui_element.h"
#include "gui/gui_style.h"
#include "gui/gui_text.h"
#include "render/opengl_font.h"

GUI* g_gui = nullptr;

std::wstring localized_text(uint32_t id) {
  return g_localization != nullptr ? g_localization->get(id) : std::wstring();
}

GUI::GUI() : UniObj(0, ObjectKind::Objects) {
  try {
    // If the font slots fail, the memory manager forgets this object and the exception passes on.
    // ~GUI does not run for a constructor that throws, so nothing on this path may assume the
    // texts exist.
    OpenGLFont::create_slots();
  } catch (...) {
    // Nothing else exists yet; the object itself never came to be.
    MemoryManager::forget(this);
    throw;
  }
  // Published before the texts are made, so their GUIElement constructors find the manager and
  // append themselves to its list; the loop below takes them back out.
  g_gui = this;
  subtitle_text = new GUIText(0.1f, 0.8f, 0.8f, 0.2f, 3, 3, kAlignCenter, kAnchorBottom);
  console_text = new GUIText(0, 0, 15, 1, kAlignLeft);
  variables_text = new GUIText(0.7f, 0, 0.3f, 0.5f, 15, 1, kAlignRight, kAnchorTop);
  status_text = new GUIText(0.01f, 0.8f, 0.3f, 0.2f, 15, 0, kAlignLeft, kAnchorBottom);
  status_text->set_color(0xFF007F00);
  // Off the list, these texts are skipped by process_mouse and by the element loops in draw and
  // resize, so those methods handle them one by one.
  for (GUIElement* text : {subtitle_text, console_text, variables_text, status_text}) remove_element(text);
  subtitles_visible = g_game == nullptr || !g_game->subtitles_off;
  // The controller sets the overlay from the same switch once the window is
  // up; taking it now lets the lines queued before the manager existed,
  // which arrive with the next line logged, reach the console rather than
  // be dropped.
  debug_overlay = debug_enabled.load();
  // Attached only once console_text exists, because notify can arrive from any thread as soon as
  // the console is attached.
  Log::attach_console(this);
  VariablesOverlay::attach(this);
}

GUI::~GUI() {
  // Detached before the texts are deleted, so a log line from another thread cannot reach a
  // console that is being deleted.
  VariablesOverlay::attach(nullptr);
  Log::attach_console(nullptr);
  tracked_delete(&subtitle_text);
  tracked_delete(&console_text);
  tracked_delete(&variables_text);
  tracked_delete(&status_text);
  OpenGLFont::release_slots();
  // Detached first, so each element's own removal finds nothing.
  std::deque<GUIElement*> elements;
  elements.swap(elements_);
  for (GUIElement*& element : elements) tracked_delete(&element);
  for (auto& [name, style] : styles_) tracked_delete(&style);
  // Cleared only while it still points here, so a newer manager's pointer is left alone.
  if (g_gui == this) g_gui = nullptr;
}

void GUI::process_mouse(const MouseState& m) {
  // The client sees the pointer height before any element does, and only while a scene is loaded.
  if (scene_loaded()) client_->on_pointer_move(m.y);
  // Newest first. An element created or destroyed by a callback ends the
  // dispatch for this frame; indexing keeps every call on a live element.
  const size_t count = elements_.size();
  // Example: with 3 elements, i runs 2, 1, 0; if the callback at index 2 removes an element, the
  // size check stops the loop before index 1.
  for (size_t i = count; i-- > 0;) {
    if (i >= elements_.size()) break;
    elements_[i]->process_mouse(m);
    if (elements_.size() != count) break;
  }
}

void GUI::draw() {
  if (debug_overlay) {
    console_text->draw();
    variables_text->draw();
  }
  status_text->draw();
  // The bound is read on every pass, so the loop follows the list's current size.
  for (size_t i = 0; i < elements_.size(); ++i) {
    if (elements_[i]->visible) elements_[i]->draw();
  }
  // Drawn last so the subtitle sits over every element; it is skipped while the client reports an
  // open dialog.
  if (subtitles_visible && (client_ == nullptr || !client_->dialog_open())) subtitle_text->draw();
}

void GUI::resize(int w, int h) {
  screen_w_ = w;
  screen_h_ = h;
  for (size_t i = 0; i < elements_.size(); ++i) elements_[i]->resize(w, h);
  subtitle_text->resize(w, h);
  console_text->resize(w, h);
  variables_text->resize(w, h);
}

void GUI::add_element(GUIElement* element) { elements_.push_back(element); }

void GUI::remove_element(GUIElement* element) {
  const auto found = std::find(elements_.begin(), elements_.end(), element);
  if (found != elements_.end()) elements_.erase(found);
}

// Returns add_text's line id; hide_subtitle ignores -1.
int GUI::show_subtitle(const std::wstring& text) { return subtitle_text->add_text(text, OpenGLFont::kKeepColor); }

void GUI::hide_subtitle(int id) {
  if (id != -1) subtitle_text->hide(id);
}

void GUI::notify(LogLevel level, const std::wstring& text) { log_to_console(static_cast<int>(level), text); }

void GUI::log_to_console(int level, const std::wstring& text) {
  // Lines are dropped, not queued, while the overlay is off or before the console exists.
  if (console_text != nullptr && debug_overlay) console_line(*console_text, level, text);
}

void GUI::console_line(GUIText& console, int level, const std::wstring& text) {
  // Levels other than these three cases add nothing.
  switch (static_cast<LogLevel>(level)) {
    case LogLevel::Error:
      console.add_text(text, 0xFF0000FF);
      break;
    case LogLevel::Success:
      console.add_text(text, 0xFF007F00);
      break;
    case LogLevel::Info:
      console.add_text(text, 0xFFFF0000);
      break;
  }
}

void GUI::show_fps(int frames) {
  // With a scene loaded the status starts empty, so it shows only the frame rate, and only with
  // the overlay on. Example: with no scene, the overlay on and 60 frames, the result is kVersion
  // followed by " (60fps)".
  std::wstring status = scene_loaded() ? L"" : kVersion;
  if (debug_overlay) status += L" (" + std::to_wstring(frames) + L"fps)";
  status_text->set_text(status);
}

void GUI::show_variables(const std::wstring& text) {
  variables_text->add_text(text, 0xFF007F00);
  Log::success(this, L"Variables: %ls", text.c_str());
}

GUIStyle* GUI::get_style(const std::string& name) {
  const auto found = styles_.find(name);
  if (found != styles_.end()) return found->second;
  GUIStyle* style = new GUIStyle();
  // A failed load is deleted and not stored, so the next call with that name tries again; a loaded
  // style stays in styles_ until ~GUI.
  if (!style->load(name)) {
    tracked_delete(&style);
    return nullptr;
  }
  styles_[name] = style;
  return style;
}
