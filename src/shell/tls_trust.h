// Trust for the shell's own HTTPS: the system's certificate store plus the
// build's extra CA file, as the back end's HTTP client trusts them.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace hml::shell {

// The database that verifies against the system store and, when the build names
// one, the extra CA file; nullptr when the system's default serves alone.
// Created once; the returned reference is borrowed. Main thread.
GTlsDatabase* shell_tls_database();

// The web view's network process keeps the system store. With an extra CA file,
// each origin of `origins` ("https://host[:port]") is reached once here, its
// certificate verified with shell_tls_database() (chain, host name, dates),
// and only a certificate that passes is accepted by the web context for that
// host. Blocks the calling (main) thread for at most a few seconds per origin.
void trust_extra_ca_origins(WebKitWebContext* context, const std::vector<std::string>& origins);

}  // namespace hml::shell
