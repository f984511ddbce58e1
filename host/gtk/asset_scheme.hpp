// The private URL scheme whose requests are answered from the AssetTable, and from the speech
// synthesiser for "speech/<percent-encoded text>.wav".
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "asset_table.hpp"
#include "speech.hpp"

namespace vocanto::gtk {

inline constexpr char kAssetScheme[] = "vocanto";
inline constexpr char kAssetOrigin[] = "vocanto://app/";

// Answers the requests for the bridge's own path (kBridgeRequestPath).
using BridgeRequestHandler = std::function<void(WebKitURISchemeRequest*)>;

// Registers the scheme on the context as secure and CORS-enabled; the table must outlive the context.
void register_asset_scheme(WebKitWebContext* context, const AssetTable& table,
                           std::shared_ptr<SpeechSynthesiser> speech, BridgeRequestHandler bridge);

}  // namespace vocanto::gtk
