// Errors answered to clients in the shapes of PostgREST and of Supabase's auth service.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace nimbra::devserver {

// PostgREST-style: {"code","details","hint","message"} with an HTTP status.
class ApiError : public std::runtime_error {
public:
    // The message goes to std::runtime_error, so what() returns it. Details and hint stay empty
    // unless given.
    ApiError(int status, std::string code, const std::string& message, std::optional<std::string> details = std::nullopt,
             std::optional<std::string> hint = std::nullopt)
        : std::runtime_error(message), status_(status), code_(std::move(code)), details_(std::move(details)),
          hint_(std::move(hint)) {}

    int status() const { return status_; }
    const std::string& code() const { return code_; }
    const std::optional<std::string>& details() const { return details_; }
    const std::optional<std::string>& hint() const { return hint_; }
    // Renders the error as the PostgREST-style JSON object, apart from the status, which is sent
    // as the HTTP code.
    std::string body() const;

private:
    // HTTP status to answer with, kept apart from the JSON body.
    int status_;
    std::string code_;
    std::optional<std::string> details_;
    std::optional<std::string> hint_;
};

// Auth-style: {"code":<status>,"error_code":...,"msg":...}.
class AuthError : public std::runtime_error {
public:
    // The message goes to what(), and the status and error code are kept for the response.
    AuthError(int status, std::string error_code, const std::string& message)
        : std::runtime_error(message), status_(status), error_code_(std::move(error_code)) {}
    int status() const { return status_; }
    // Renders the auth-style JSON object, which repeats the HTTP status in its "code" field.
    std::string body() const;

private:
    int status_;
    std::string error_code_;
};

}  // namespace nimbra::devserver
