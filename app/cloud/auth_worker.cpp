/*
 * Runs one restore, sign-in or sign-up with a client of its own and turns the outcome, either
 * success or any thrown error, into a single JSON event.
 */
#include "app/cloud/auth_worker.h"

#include <exception>
#include <utility>

namespace nimbra {

nlohmann::json run_auth_attempt(const CloudEndpoint& endpoint, const AuthRequest& request,
                                std::shared_ptr<const CloudCancel> cancel) {
    try {
        // The client starts with an empty access token and only the given refresh token, which the
        // restore mode renews.
        SupabaseClient client(endpoint, "", request.refresh_token);
        client.set_cancel(std::move(cancel));
        if (request.mode == "restore") {
            client.refresh_session();
        } else if (request.mode == "login") {
            client.sign_in(request.email, request.password);
        } else if (request.mode == "signup") {
            client.sign_up(request.email, request.password);
        } else {
            throw CloudError("Modo de acesso desconhecido.");
        }
        return nlohmann::json{
            {"kind", "auth"},
            {"ok", true},
            {"mode", request.mode},
            {"email", request.mode == "restore" ? std::string() : request.email},
            {"keep", request.keep},
            {"client", {{"access_token", client.access_token}, {"refresh_token", client.refresh_token}}},
        };
    } catch (const std::exception& error) {
        // Every std::exception, an unknown mode included, becomes an ok:false event, so nothing is
        // thrown out of the calling thread.
        return nlohmann::json{{"kind", "auth"}, {"ok", false}, {"mode", request.mode}, {"error", error.what()}};
    }
}

}  // namespace nimbra
