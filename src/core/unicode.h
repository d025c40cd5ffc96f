// Conversions between the engine's two string forms: narrow UTF-8 for paths,
// settings and file contents, wide (32-bit code points) for everything shown
// or logged. Both are total: any input converts without failing.
#pragma once

#include <string>
#include <string_view>

// Malformed bytes become U+FFFD; overlong forms and surrogates pass unchecked.
std::wstring utf8_to_wide(std::string_view text);
// Code points above U+10FFFF become "?".
std::string wide_to_utf8(std::wstring_view text);
