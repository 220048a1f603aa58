/*
 * Strictly parses manifest text into the record and passes parse errors on.
 */
#include "modules/launcher_updater/update_manifest.h"

namespace hml {

Result<UpdateManifest> parse_update_manifest(std::string_view text) {
  return strict_json::parse_as<UpdateManifest>(text);
}

}  // namespace hml
