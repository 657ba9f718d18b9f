#pragma once
// Naming helpers of tracked processes that run on worker threads: an
// executable's display name and the painting application's document
// database (whose newest version folder names the documents it opened).

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::focus {

// The file description, else the product name of the executable's version
// resource, else the last path component without its extension (a name
// that starts with its only dot keeps it).
std::optional<std::string> executable_display_name(std::string_view path,
                                                   std::optional<std::span<const std::uint8_t>> resource = {});

// The entry's name, ASCII letters lower-cased, begins with `prefix` (given
// in lower case).
bool name_starts_with_prefix(const std::filesystem::directory_entry& entry, std::string_view prefix);

// The two painting applications whose document lists name documents.
enum class PaintDocumentSource : std::uint8_t { UdmPaint, ClipStudio };
std::string_view diagnostic_name(PaintDocumentSource source);

struct PaintDocumentDatabase {
  std::filesystem::path database;
  std::optional<std::filesystem::path> version_folder;
  std::optional<std::filesystem::file_time_type> version_modified;
};

// Of the base folders holding "<common>/DocumentDB/DocumentOpen_paint.cmdb",
// the most recently modified database (the later folder on a tie), with the
// newest version folder of its base folder when one matches.
std::optional<PaintDocumentDatabase> painting_document_database(PaintDocumentSource source,
                                                                const std::vector<std::filesystem::path>& bases);

}  // namespace sorvane::focus
