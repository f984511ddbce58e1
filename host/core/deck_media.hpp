// Recordings that the learner brought along with an own deck, kept in the data folder as
// media/<deck id>/<name>: served read-only to the page under the app's scheme, and removed with
// the deck. The page names a deck and a file, never a path: both are checked so that a request
// can reach no file outside its deck's folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vocanto {

inline constexpr std::string_view kDeckMediaFolder = "media";
inline constexpr std::string_view kDeckMediaError = "deck media: ";
// Larger files are never stored by an import either.
inline constexpr std::size_t kDeckMediaMaxBytes = 64u << 20;

// Whether an own deck's id may name a folder: 1 to 64 ASCII letters, digits, '-' and '_'.
bool is_safe_deck_id(std::string_view deck);

// The content type of a recording's file name (mp3, ogg, oga, opus, wav), or none for any other
// name and for a name that could leave its folder ('/', '\', "..", NUL, control characters, a
// leading dot).
std::optional<std::string_view> deck_media_content_type(std::string_view name);

struct DeckMediaRequest {
  std::string deck;
  std::string name;
};

// The deck and file of a request path "/media/<deck>/<name>" (percent escapes decoded); none
// for any other path. The parts are not yet checked.
std::optional<DeckMediaRequest> deck_media_for_request_path(std::string_view path);

struct DeckMediaAnswer {
  int status = 404;  // 200, 400 for a refused name, 404 for a file that is not there
  std::string content_type;
  std::shared_ptr<const std::string> body;
};

// Reads media/<deck>/<name> from the data folder. The deck's folder and the file are opened
// without following symbolic links, and only a regular file is answered.
DeckMediaAnswer read_deck_media(const std::filesystem::path& data_folder, const DeckMediaRequest& request);

// Removes media/<deck>/ with everything in it; nothing when the deck has none. The error text,
// or none.
std::optional<std::string> remove_deck_media(const std::filesystem::path& data_folder, std::string_view deck);

}  // namespace vocanto
