// Install and repair of the game client from the content host's manifest.
//
// `install_game` runs on a task of the command layer and blocks it for the
// whole run (network, file tests, digests, pauses); the full verification
// hashes a few entries ahead on threads of its own. Its progress goes to every
// page through the application handle. Each run has its own state and client;
// nothing is locked and nothing is kept after it, so two runs for one folder
// may interleave.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "http/http_client.h"
#include "main/app_handle.h"
#include "main/clock.h"
#include "main/result.h"

namespace hml::installation {

// The attempts per file and the pause between two attempts of one file.
inline constexpr unsigned kMaxAttempts = 5;
inline constexpr std::chrono::seconds kRetryPause{3};

// `clock` paces the waits between download attempts and during the full
// verification.
Result<void> install_game(std::shared_ptr<AppHandle> app, const std::string& install_path, const http::Site& site,
                          Clock& clock = system_clock());

}  // namespace hml::installation
