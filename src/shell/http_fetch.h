// The web requests of the page script interface's Http module, on libsoup.
// Every function here runs on the main thread; the callbacks run there too.
#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <string>

#include "main/result.h"
#include "main/strict_json.h"

namespace hml::shell {

// Decides whether one address may be requested; its error fails the call.
using AddressCheck = std::function<Result<void>(const std::string& url)>;

// One web request {url, method, headers, body}; answers {url, status, ok,
// headers, data} for the last address. Redirects are followed here, not by
// libsoup, so that every address of the chain, the first included, passes
// `check` before anything is sent to it.
void http_request(SoupSession* session, const json& args, AddressCheck check, std::function<void(Result<json>)> done);

// The session of the pages' requests: the system's trust store plus the build's extra CA, and proxies.
SoupSession* page_http_session();

}  // namespace hml::shell
