// Loading the route and history files named on qvtool's command line, with
// every fault the engine would pass over reported to the author instead.
#pragma once

#include <cstdint>
#include <string>

class RoutesTree;
class Stream;
class Variables;

namespace qvtool {

// Reads ROUTES.DAT into `tree`. False (after printing why) when the file
// cannot be read, is not a route file or is cut short; records that point
// past their tables and bytes after the tables are printed as warnings.
bool load_routes(const std::string& path, RoutesTree* tree);

// The whole file; false (after printing why) when it cannot be read.
bool read_whole_file(const std::string& path, std::string* bytes);

// A memory stream holding `bytes`, at its start; the caller owns it.
Stream* memory_stream(const std::string& bytes);

// The entries of a variables table, one line each after `indent`: "flag N =
// V", "var NAME = V", or the kind of an entry that is neither.
std::string variables_listing(const Variables& variables, const std::string& indent);

// Milliseconds since the epoch as local time, "%Y-%m-%d %H:%M:%S.mmm".
std::string local_time(uint64_t milliseconds);

// Replaces `path` with `bytes`, or writes them to standard output for "-"
// or an empty path. False after printing why.
bool write_output(const std::string& path, const std::string& bytes);

}  // namespace qvtool
