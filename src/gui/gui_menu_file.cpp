// Reading and writing the binary menu file's three tables.
#include "gui/gui_menu_file.h"

#include <algorithm>

#include "storage/stream.h"

// Clearing all 16 bytes before the copy keeps unused bytes at zero and, since at most 15 are
// copied, leaves byte 15 a NUL; "MAIN" becomes 4 bytes followed by 12 zeros.
void MenuName::set(std::string_view name) {
  std::memset(bytes, 0, kSize);
  std::memcpy(bytes, name.data(), std::min(name.size(), kMaxLength));
}

namespace {

std::string at_byte(const std::string& file, const std::string& what, int64_t offset) {
  return file + ": " + what + " (byte " + std::to_string(offset) + ")";
}

}  // namespace

bool MenuFile::read(Stream* stream, const std::string& file, Trailer trailer_mode, std::string* error) {
  pages.clear();
  elements.clear();
  trailer.clear();
  const int64_t start = stream->tell();
  // Everything after the current position counts as the file, so a menu embedded at an offset is
  // measured from there, and a position past the end gives 0, not a negative size.
  const int64_t available = std::max<int64_t>(0, stream->size() - start);
  if (available < static_cast<int64_t>(MenuHeader::kSize)) {
    *error = at_byte(file, "the file ends inside the " + std::to_string(MenuHeader::kSize) + "-byte header", available);
    return false;
  }
  if (stream->read(&header, MenuHeader::kSize) != static_cast<int64_t>(MenuHeader::kSize)) {
    *error = at_byte(file, "the header cannot be read", 0);
    return false;
  }
  const int64_t page_count = header.page_count();
  const int64_t element_count = header.element_count();
  if (page_count < 0) {
    *error = at_byte(file, "negative page count " + std::to_string(page_count), 61);
    return false;
  }
  if (element_count < 0) {
    *error = at_byte(file, "negative element count " + std::to_string(element_count), 65);
    return false;
  }
  // Both products fit 64 bits: the counts are below 2^31.
  const int64_t needed = static_cast<int64_t>(MenuHeader::kSize) + page_count * int64_t{MenuPageRecord::kSize} +
                         element_count * int64_t{MenuElementRecord::kSize};
  // For example, 2 pages and 3 elements need 69 + 2*33 + 3*60 = 315 bytes; the check comes before
  // resize so a huge count never allocates.
  if (needed > available) {
    *error = at_byte(file,
                     std::to_string(page_count) + " pages and " + std::to_string(element_count) + " elements need " +
                         std::to_string(needed) + " bytes, the file has " + std::to_string(available),
                     available);
    return false;
  }
  pages.resize(static_cast<size_t>(page_count));
  elements.resize(static_cast<size_t>(element_count));
  const int64_t page_bytes = page_count * int64_t{MenuPageRecord::kSize};
  const int64_t element_bytes = element_count * int64_t{MenuElementRecord::kSize};
  // A zero count skips the read, so an empty table never passes data() of an empty vector to the
  // stream.
  if ((page_bytes > 0 && stream->read(pages.data(), page_bytes) != page_bytes) ||
      (element_bytes > 0 && stream->read(elements.data(), element_bytes) != element_bytes)) {
    *error = at_byte(file, "the records cannot be read", static_cast<int64_t>(MenuHeader::kSize));
    // On failure both tables are emptied so the caller never sees half-filled records.
    pages.clear();
    elements.clear();
    return false;
  }
  // Only bytes beyond the tables are kept; a short read here drops the trailer but still returns
  // true.
  if (trailer_mode == Trailer::Keep && available > needed) {
    trailer.resize(static_cast<size_t>(available - needed));
    if (stream->read(trailer.data(), available - needed) != available - needed) trailer.clear();
  }
  return true;
}

std::string MenuFile::bytes() const {
  MenuHeader out = header;
  // The counts come from the tables rather than the stored header, so pages or elements added or
  // removed since read() stay consistent with the header.
  out.set_page_count(static_cast<int32_t>(pages.size()));
  out.set_element_count(static_cast<int32_t>(elements.size()));
  std::string bytes(reinterpret_cast<const char*>(&out), MenuHeader::kSize);
  bytes.append(reinterpret_cast<const char*>(pages.data()), pages.size() * MenuPageRecord::kSize);
  bytes.append(reinterpret_cast<const char*>(elements.data()), elements.size() * MenuElementRecord::kSize);
  bytes += trailer;
  return bytes;
}
