// Program entry of a build without the shell: builds the context and stops.
#include <cstdio>

#include "app/launcher_main.h"
#include "main/app_context.h"

namespace hml {

int launcher_main() {
  auto version = validate_app_context(app_context());
  if (!version) {
    std::fprintf(stderr, "error while building the application: %s\n", version.error().c_str());
    return 1;
  }
  std::fprintf(stderr, "hmlauncher was built without its window shell\n");
  return 0;
}

}  // namespace hml
