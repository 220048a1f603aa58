#include "modules/launcher_updater/update_manifest.h"

#include <array>

namespace hml {
namespace strict_json {

Result<UpdatePlatform> Reader<UpdatePlatform>::read(const Node& n) {
  UpdatePlatform p;
  const std::array fields{field("signature", p.signature), field("url", p.url)};
  if (auto r = read_record(n, "UpdatePlatform", fields); !r) return std::move(r).take_error();
  return p;
}

Result<UpdatePlatforms> Reader<UpdatePlatforms>::read(const Node& n) {
  UpdatePlatforms p;
  const std::array fields{optional_field(kUpdatePlatformKey, p.linux_x86_64)};
  if (auto r = read_record(n, "UpdatePlatforms", fields); !r) return std::move(r).take_error();
  return p;
}

Result<UpdateManifest> Reader<UpdateManifest>::read(const Node& n) {
  UpdateManifest m;
  const std::array fields{field("version", m.version), field("notes", m.notes), field("pub_date", m.pub_date),
                          field("platforms", m.platforms)};
  if (auto r = read_record(n, "UpdateManifest", fields); !r) return std::move(r).take_error();
  return m;
}

}  // namespace strict_json

Result<UpdateManifest> parse_update_manifest(std::string_view text) {
  return strict_json::parse_as<UpdateManifest>(text);
}

}  // namespace hml
