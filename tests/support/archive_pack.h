// Game archives for tests: files packed into an LHB archive with the
// archive's own building operations, so that they have archive ids.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Packs `files` (name, content) into a new archive `name` in the working
// directory and saves it over any archive of that name; any failure fails
// the running test.
void pack_archive(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace testsupport
