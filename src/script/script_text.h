// The readable form of a scene script for authors: `qvtool script compile`
// turns it into ".BRS" bytes, `decompile` turns the bytes back into it
// (compiling that gives the same bytes), and `show` prints a table.
//
// One action per line, in file order:
//
//   START END OPERATION ARGUMENTS... [FIELD=VALUE...]
//
//   0 5000 CreateBG BG/ROOM.JPG              media: a packed file name,
//   0 1000 BlackFade in                      #ID, or none
//   1000 4000 PrintText "Hello." by "Anna"   texts: "content", #ID or none
//   1000 4000 LipSync FACE/ANNA.DAT
//   5000 9000 SetSELECT "Left" or "Right"
//   5000 9000 UserSelect sheet SEL/A.PNG picture none movie SEL/L.MP4 flag 120
//   12000 12000 Next
//
// Times are signed milliseconds. Media are the operation's archive entries
// (CreateBG, PlayMovie, PlaySe, PlayES, PlayBgm, PlayVoice, EndBGM, EndRoll
// and ScrollTexture take one; LipSync its mouth picture); fades take in or
// out. Texts are found in, or added to, the localization table. Fields an
// operation does not name are written as a=, b=, c=, d=, res=, dir=, r1=
// and r2= (unsigned decimal) when they are not 0; an operation code outside
// the table is written #CODE. Names that are not plain letters, digits and
// "_./-" are quoted; quoted strings take \" \\ \n and \xHH. Lines whose
// first character (after blanks) is "#" are comments.
#pragma once

#include <string>
#include <vector>

#include "script/script_record.h"

class FS;
class Localization;

class ScriptText {
 public:
  // The records of ".BRS" bytes; a trailing piece shorter than a record is
  // dropped.
  static std::vector<ScriptRecord> records(const std::string& bytes);
  static std::string bytes(const std::vector<ScriptRecord>& records);

  // The ".BRS" bytes of `text`. Media names resolve through `fs` and texts
  // through `texts`, where new ones are registered (both may be null when
  // the text uses none); the ids of texts it added go to `added`. False
  // with `error` set to "SOURCE:LINE: what is wrong".
  static bool compile(const std::string& text, const std::string& source, FS* fs,
                      Localization* texts, std::string* bytes, std::string* error,
                      std::vector<uint32_t>* added = nullptr);
  // The text of the records. Ids that `fs` or `texts` cannot name (or are
  // null) are written as #ID.
  static std::string decompile(const std::vector<ScriptRecord>& records, FS* fs,
                               Localization* texts);
  // A table of the scene's timeline: times as MM:SS:mmmm, operations, media
  // names with their ids, and texts.
  static std::string table(const std::vector<ScriptRecord>& records, FS* fs, Localization* texts);
};
