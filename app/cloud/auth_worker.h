// The work of one sign-in attempt ("nimbra-login"): no widget, configuration or database,
// only a client of its own and one "auth" event as the result.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/cloud/supabase_client.h"

namespace nimbra {

struct AuthRequest {
    std::string mode;  // "restore", "login" or "signup"
    std::string email;
    std::string password;
    std::string refresh_token;  // for "restore"
    bool keep = true;           // the "Manter conectado" choice
};

// Runs the attempt on the calling thread and returns its event:
//   {"kind": "auth", "ok": true, "mode", "email", "keep", "client": {"access_token", "refresh_token"}}
//   {"kind": "auth", "ok": false, "mode", "error"}
// A sign-up never signs in: its success carries an empty access token.
nlohmann::json run_auth_attempt(const CloudEndpoint& endpoint, const AuthRequest& request,
                                std::shared_ptr<const CloudCancel> cancel = nullptr);

}  // namespace nimbra
