// Writing a new archive from a plan: each entry's bytes kept, packed from its file or left out,
// on every core, with the lines, the archive and its directory written in directory order; then
// the complete archive renamed into place.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "rebuild/plan.hpp"
#include "rebuild/tree_index.hpp"
#include "run/console.hpp"
#include "run/options.hpp"
#include "run/source_archive.hpp"
#include "run/summary.hpp"

namespace mirevolt {

// The output name given with --output, unless it names the source archive; else
// "<archive>.new".
std::optional<std::string> output_name(const std::string& archivePath, const SourceArchive& source,
                                       const Options& options, Console& console);

// Writes the new archive to a temporary file beside `outputName` (the name printed in its
// lines) and closes it; that file's path when it is complete, else nothing after the error
// line. A run that needs a file and took none (none there, or each one refused) writes
// nothing: "nothing to pack". A new entry that can't be packed, or an archive past 4 GiB, writes
// nothing. `counts` tells what the run did either way.
// `seen`, when given, gets the files found untouched that the record of what x wrote may keep.
std::optional<std::string> pack_new_archive(const SourceArchive& source, const RebuildPlan& plan,
                                            const RebuildLines& lines,
                                            const std::string& outputName, Console& console,
                                            RunCounts& counts,
                                            std::vector<IndexedFile>* seen = nullptr);

// Renames the complete archive that pack_new_archive wrote over `outputName`; true when it is
// there.
bool install_new_archive(const std::optional<std::string>& packed, const std::string& outputName,
                         Console& console);

// The same, but the archive goes in only where no file is at `outputName`: it never writes
// over one, and a file there is an error line.
bool install_new_archive_keeping(const std::optional<std::string>& packed,
                                 const std::string& outputName, Console& console);

// The new archive packed and renamed over `outputName`: what the run did, `failed` when no new
// archive is there.
RunCounts rebuild_archive(const SourceArchive& source, const RebuildPlan& plan,
                          const RebuildLines& lines, const std::string& outputName,
                          Console& console, std::vector<IndexedFile>* seen = nullptr);

}  // namespace mirevolt
