/*
 * Gives each operation code its engine name and tells which operations name their picture, movie
 * or sound in the record's resource field.
 */
#include "script/script_record.h"

#include <array>

namespace {

// Indexed by operation code, so the order must follow the ScriptOp values.
constexpr std::array<const wchar_t*, kScriptOpCount> kNames = {
    L"SkipFRAME", L"CreateBG",  L"BlackFade", L"WhiteFade",       L"PlayMovie",
    L"PlaySe",    L"PlayES",    L"PlayBgm",   L"PlayVoice",       L"PrintText",
    L"SetSELECT", L"Next",      L"EndBGM",    L"EndRoll",         L"MoveSom",
    L"LipSync",   L"AchivementCheck", L"UserSelect", L"ScrollTexture",
};

}  // namespace

const wchar_t* ScriptRecord::operation_name(uint32_t operation) {
  // A code past the table, such as 19, gets "Unknown" instead of reading past the end.
  return operation < kNames.size() ? kNames[operation] : L"Unknown";
}

// LipSync and UserSelect give false, because their media ids are held in other fields.
bool ScriptRecord::uses_resource(uint32_t operation) {
  switch (operation) {
    case static_cast<uint32_t>(ScriptOp::CreateBG):
    case static_cast<uint32_t>(ScriptOp::PlayMovie):
    case static_cast<uint32_t>(ScriptOp::PlaySe):
    case static_cast<uint32_t>(ScriptOp::PlayES):
    case static_cast<uint32_t>(ScriptOp::PlayBgm):
    case static_cast<uint32_t>(ScriptOp::PlayVoice):
    case static_cast<uint32_t>(ScriptOp::EndBGM):
    case static_cast<uint32_t>(ScriptOp::EndRoll):
    case static_cast<uint32_t>(ScriptOp::ScrollTexture):
      return true;
    default:
      return false;
  }
}
