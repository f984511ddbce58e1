// The private URL scheme whose requests are answered from the AssetTable, from the speech
// synthesiser for "speech/<percent-encoded text>.wav", and from the data folder's own-deck
// recordings for "media/<deck id>/<name>".
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "asset_table.hpp"
#include "speech.hpp"

namespace vocanto::gtk {

inline constexpr char kAssetScheme[] = "vocanto";
inline constexpr char kAssetOrigin[] = "vocanto://app/";

// Answers the requests for the bridge's own path (kBridgeRequestPath).
using BridgeRequestHandler = std::function<void(WebKitURISchemeRequest*)>;
// The learner's data folder, where own decks keep their recordings; none when there is none.
using DataFolder = std::function<std::optional<std::filesystem::path>()>;

// Registers the scheme on the context as secure and CORS-enabled; the table must outlive the context.
void register_asset_scheme(WebKitWebContext* context, const AssetTable& table,
                           std::shared_ptr<SpeechSynthesiser> speech, BridgeRequestHandler bridge,
                           DataFolder data_folder);

}  // namespace vocanto::gtk
