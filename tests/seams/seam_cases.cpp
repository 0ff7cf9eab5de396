/*
 * Runs two fixed sequences of named checks, one over the HTTP layer and one over the crypto layer,
 * and turns each check into a CaseResult holding its name, whether it held, and the failures it
 * collected. Each case body gets a fresh Check and records every expectation that did not hold.
 * Its result is appended at once and passed to the optional progress callback. The HTTP cases
 * share one row id and must run in the order written: POST creates the row, PATCH renames it, GET
 * reads it back and DELETE removes it, and the later body-limit case then expects the listing to
 * read "[]". report_lines turns any result list into text.
 */
#include "tests/seams/seam_cases.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "common/base64.h"
#include "common/crypto.h"
#include "common/http.h"

namespace nimbra::seams {
namespace {

using namespace std::chrono_literals;

// Collects the texts of failed expectations for one case; an empty string afterwards is what marks
// the case as passed.
struct Check {
    std::string failures;
    void expect(bool holds, const std::string& what) {
        // The first failure goes in without a separator, so two failures read "a; b".
        if (!holds) failures += (failures.empty() ? "" : "; ") + what;
    }
};

// Gives each http::Failure value its printable name for failure messages.
const char* failure_name(http::Failure f) {
    switch (f) {
        case http::Failure::none: return "none";
        case http::Failure::not_allowed: return "not_allowed";
        case http::Failure::cancelled: return "cancelled";
        case http::Failure::timed_out: return "timed_out";
        case http::Failure::too_large: return "too_large";
        case http::Failure::transport: return "transport";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

// Builds the one-line picture of an outcome that failure messages carry: failure, status, error,
// all headers as name=value pairs, and at most the first 60 bytes of the body.
std::string seen(const http::Outcome& o) {
    std::string headers;
    for (const auto& [name, value] : o.response.headers) headers += name + "=" + value + ",";
    return std::string("failure=") + failure_name(o.failure) + " status=" + std::to_string(o.response.status) +
           " error=" + o.error + " headers=" + headers + " body=" + o.response.body.substr(0, 60);
}

// Builds a random id in the 8-4-4-4-12 form, 36 characters from 32 hex digits, or returns an empty
// string when the random source fails.
std::string new_uuid() {
    unsigned char b[16];
    if (!crypto::random_bytes(b, sizeof b)) return {};
    // Sets the high nibble of byte 6 to 4 and the top two bits of byte 8 to 10, the version and
    // variant bits of a random UUID.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    const std::string hex = crypto::to_lower_hex(b, sizeof b);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}


// An ECDSA P-256 key and its signature over kSignedMessage, made once with openssl.
constexpr const char* kVectorKey =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEqtc/5kw+ufpIcAw7BpcmRsKpEJd/Dc/7YVFFnBu7gggSh5chlHSEXzhSf1bO7ppcJyK/"
    "NEIbWyxQxlyJmnvLlw==";
// Paired with kVectorKey and kSignedMessage; the verify case changes each of the three and expects
// refusal.
constexpr const char* kVectorSignature =
    "MEQCIGjv2sV/KmL8SB77ax05rnDY0hVqMTvc/X9bQg5I4r6YAiA7CqboFn4jbw0XdPygA0ADTdcXrExW+kUA8BCKL0AFyw==";
// Must match byte for byte the message that was signed; the verify case alters only the case of
// its last letter.
constexpr const char* kSignedMessage = "nimbra seam vector";

}  // namespace

// With names_only no body runs and progress is not called: each case comes back passed=false with
// "not run". Otherwise the cases run one after another, each reporting through progress as soon as
// it ends.
std::vector<CaseResult> run_http_cases(const HttpTargets& t, bool names_only, const Progress& progress) {
    std::vector<CaseResult> results;
    auto run = [&](const std::string& name, const std::function<void(Check&)>& body) {
        if (names_only) {
            results.push_back({name, false, "not run"});
            return;
        }
        Check check;
        body(check);
        results.push_back({name, check.failures.empty(), check.failures});
        if (progress) progress(results.back());
    };
    // The headers of a signed-in user: the publishable key plus the user's bearer token.
    const http::Headers as_user = {{"apikey", t.key},
                                   {"Authorization", "Bearer " + t.access_token},
                                   {"Accept", "application/json"}};
    // Every service request goes under /rest/v1/ with the user's headers and a 20-second limit;
    // cases then add or replace headers.
    auto request = [&](std::string method, std::string resource) {
        http::Request r;
        r.method = std::move(method);
        r.url = t.base_url + "/rest/v1/" + resource;
        r.headers = as_user;
        r.timeout = 20s;
        return r;
    };
    // One id for the whole run, so the POST, PATCH, GET and DELETE cases all act on the same row.
    // Nothing is sent with names_only, so no id is drawn then.
    const std::string id = names_only ? std::string() : new_uuid();

    // The name holds non-ASCII letters, so finding it in the answer shows the UTF-8 body went out
    // and came back intact. Byte counts must exceed the body sizes because headers are counted
    // too.
    run("post_with_body_and_headers", [&](Check& c) {
        http::Request r = request("POST", "products?select=id,name");
        r.headers.emplace_back("Content-Type", "application/json");
        r.headers.emplace_back("Prefer", "return=representation");
        r.body = "{\"id\":\"" + id + "\",\"user_id\":\"" + t.user_id +
                 "\",\"code\":null,\"name\":\"Placa ação\",\"price\":12,\"sale_unit\":\"unit\","
                 "\"track_stock\":false,\"active\":true,\"stock\":3}";
        const http::Outcome o = http::perform(r);
        c.expect(o.ok() && o.response.status == 201, "created: " + seen(o));
        c.expect(o.response.body.find("Placa ação") != std::string::npos, "row in the answer: " + seen(o));
        c.expect(o.request_sent && o.bytes_sent > r.body->size(), "bytes sent counted: " + std::to_string(o.bytes_sent));
        c.expect(o.bytes_received > o.response.body.size(), "bytes received counted: " + std::to_string(o.bytes_received));
    });
    run("patch_with_body", [&](Check& c) {
        // select=name limits the answer to that column, so the exact text "[{\"name\":...}]" is
        // expected.
        http::Request r = request("PATCH", "products?select=name&id=eq." + id);
        r.headers.emplace_back("Content-Type", "application/json");
        r.headers.emplace_back("Prefer", "return=representation");
        r.body = "{\"name\":\"Placa PVC ação\"}";
        const http::Outcome o = http::perform(r);
        c.expect(o.ok() && o.response.status == 200, "patched: " + seen(o));
        c.expect(o.response.body == "[{\"name\":\"Placa PVC ação\"}]", "answer: " + seen(o));
    });
    run("get_reads_back_with_content_range", [&](Check& c) {
        http::Request r = request("GET", "products?select=name&id=eq." + id);
        // count=exact makes the service put the total in Content-Range; with exactly one row for
        // this id it must end in "/1".
        r.headers.emplace_back("Prefer", "count=exact");
        const http::Outcome o = http::perform(r);
        c.expect(o.ok() && o.response.status == 200, "read: " + seen(o));
        c.expect(o.response.body == "[{\"name\":\"Placa PVC ação\"}]", "answer: " + seen(o));
        const auto range = http::header_value(o.response.headers, "content-range");
        c.expect(range && range->ends_with("/1"), "Content-Range: " + range.value_or("<none>"));
    });
    run("delete_answers_204", [&](Check& c) {
        http::Request r = request("DELETE", "products?id=eq." + id);
        // return=minimal asks for no representation, so a 204 with an empty body is expected.
        r.headers.emplace_back("Prefer", "return=minimal");
        const http::Outcome o = http::perform(r);
        c.expect(o.ok() && o.response.status == 204 && o.response.body.empty(), "deleted: " + seen(o));
    });
    run("refusal_status_comes_back", [&](Check& c) {
        http::Request r = request("GET", "products?select=id");
        // Replaces all headers, dropping the bearer token and using a wrong key. A 401 must still
        // come back as ok(): a refusal status is an answer, not a transport failure.
        r.headers = {{"apikey", "sb_publishable_wrongKey"}, {"Accept", "application/json"}};
        const http::Outcome o = http::perform(r);
        c.expect(o.ok() && o.response.status == 401, "refused: " + seen(o));
    });
    run("retry_after_of_a_429", [&](Check& c) {
        http::Request r;
        r.url = t.limited_url + "/rest/v1/products?select=id";
        r.headers = {{"apikey", t.key}, {"Accept", "application/json"}};
        r.timeout = 20s;
        http::Outcome o;
        // The limited service allows one request a minute, so an early try should get 429; the
        // loop stops as soon as one does, after at most three tries.
        for (int i = 0; i < 3 && o.response.status != 429; ++i) o = http::perform(r);
        c.expect(o.ok() && o.response.status == 429, "slowed down: " + seen(o));
        const auto wait = http::header_value(o.response.headers, "Retry-After");
        // Retry-After must be a non-empty run of digits, a delay in seconds and not a date.
        c.expect(wait && !wait->empty() && wait->find_first_not_of("0123456789") == std::string::npos,
                 "Retry-After: " + wait.value_or("<none>"));
    });
    run("body_over_the_limit_refused", [&](Check& c) {
        http::Request r = request("GET", "products?select=id");
        r.body_limit = 1;  // "[]" is two bytes
        const http::Outcome o = http::perform(r);
        c.expect(o.failure == http::Failure::too_large, "refused as too large: " + seen(o));
        c.expect(o.response.body.empty(), "nothing of it kept");
        c.expect(http::failure_text(o, r) == "resposta maior que o limite de 1 bytes", "text: " + http::failure_text(o, r));
        // The same request with the limit equal to the two-byte body must be read in full: the
        // limit is inclusive.
        r.body_limit = 2;
        const http::Outcome exact = http::perform(r);
        c.expect(exact.ok() && exact.response.body == "[]", "exactly at the limit read: " + seen(exact));
    });
    run("gzip_decoded_and_limit_counted_after_decoding", [&](Check& c) {
        http::Request r;
        r.url = t.gzip_url;
        r.timeout = 20s;
        // A limit equal to the decoded size must pass, while the wire count stays below it because
        // the body travels compressed.
        r.body_limit = kGzipBodySize;
        const http::Outcome o = http::perform(r);
        c.expect(o.ok() && o.response.status == 200 && o.response.body == std::string(kGzipBodySize, 'x'),
                 "decoded: " + seen(o));
        c.expect(o.bytes_received < kGzipBodySize, "coded on the wire: " + std::to_string(o.bytes_received));
        // One byte under the decoded size must fail as too_large. This shows the limit is measured
        // after decoding, since the coded bytes alone would fit.
        r.body_limit = kGzipBodySize - 1;  // the coded answer is far smaller than this
        const http::Outcome over = http::perform(r);
        c.expect(over.failure == http::Failure::too_large && over.response.body.empty(), "over after decoding: " + seen(over));
    });
    run("unreachable_service", [&](Check& c) {
        http::Request r;
        r.url = t.closed_url + "/rest/v1/products";
        r.timeout = 20s;
        const http::Outcome o = http::perform(r);
        // Nothing listens there, so the connection is refused: a transport failure that must carry
        // a non-empty error text.
        c.expect(o.failure == http::Failure::transport && !o.error.empty(), "transport failure: " + seen(o));
    });
    run("plain_http_elsewhere_refused_before_sending", [&](Check& c) {
        // A plain-http host off loopback, a private address, and an ftp URL on loopback. Each must
        // be refused with nothing sent, and the failure text must name the URL.
        for (const char* url : {"http://example.com/rest/v1/products", "http://10.0.0.1:54321/x", "ftp://127.0.0.1/x"}) {
            http::Request r;
            r.url = url;
            const http::Outcome o = http::perform(r);
            c.expect(o.failure == http::Failure::not_allowed && !o.request_sent && o.bytes_sent == 0,
                     std::string(url) + ": " + seen(o));
            c.expect(http::failure_text(o, r) == std::string("endereço do serviço não permitido: ") + url,
                     "text: " + http::failure_text(o, r));
        }
    });
    run("cancel_refuses_new_requests", [&](Check& c) {
        // The flag already says to refuse new requests before perform is called, so nothing may be
        // sent.
        std::atomic<int> cancel{http::kCancelRefuseNew};
        http::Request r = request("GET", "products?select=id");
        r.cancel = &cancel;
        const http::Outcome o = http::perform(r);
        c.expect(o.failure == http::Failure::cancelled && !o.request_sent && o.bytes_sent == 0, "refused: " + seen(o));
    });
    run("cancel_breaks_off_a_transfer", [&](Check& c) {
        std::atomic<int> cancel{http::kCancelNone};
        http::Request r;
        r.url = t.stalled_url + "/rest/v1/products";
        r.timeout = 60s;
        r.cancel = &cancel;
        // After 300 ms this thread switches the flag to abort transfers while perform waits on a
        // server that never answers. The 60-second limit keeps the outcome from being a timeout.
        std::thread closer([&] {
            std::this_thread::sleep_for(300ms);
            cancel = http::kCancelAbortTransfers;
        });
        const http::Outcome o = http::perform(r);
        // Joined before the checks and before leaving the case, because the thread writes to the
        // local cancel flag and a joinable std::thread must not be destroyed.
        closer.join();
        c.expect(o.failure == http::Failure::cancelled, "broken off: " + seen(o));
    });
    run("time_limit_over_the_whole_exchange", [&](Check& c) {
        http::Request r;
        r.url = t.stalled_url + "/rest/v1/products";
        // Only 400 ms against the server that never answers, so the limit expires and the outcome
        // must be timed_out.
        r.timeout = 400ms;
        const http::Outcome o = http::perform(r);
        // Whether the request was seen to leave before the deadline depends on the back end.
        c.expect(o.failure == http::Failure::timed_out, "timed out: " + seen(o));
        // Either a back-end text containing "time" or the fixed "tempo esgotado" is accepted.
        c.expect(http::failure_text(o, r).find("time") != std::string::npos ||
                     http::failure_text(o, r) == "tempo esgotado",
                 "text: " + http::failure_text(o, r));
    });
    return results;
}

// The crypto cases take no names_only: they need no services and always run, each reported to
// progress as it ends.
std::vector<CaseResult> run_crypto_cases(const Progress& progress) {
    std::vector<CaseResult> results;
    auto run = [&](const std::string& name, const std::function<void(Check&)>& body) {
        Check check;
        body(check);
        results.push_back({name, check.failures.empty(), check.failures});
        if (progress) progress(results.back());
    };
    run("sha256_known_answers", [](Check& c) {
        struct Vector {
            std::string input;
            const char* digest;
        };
        const Vector vectors[] = {
            {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
            {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
            {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
             "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        };
        for (const Vector& v : vectors) c.expect(crypto::sha256_hex(v.input) == v.digest, "sha256(" + v.input + ")");
        crypto::Sha256 pieces;
        const std::string million(1000000, 'a');
        // Feeds a million 'a' in 999-byte pieces: 1001 updates, the last one a single byte.
        // Because 999 is not a multiple of the 64-byte block, pieces straddle block edges and the
        // streaming digest must match the known one-shot answer.
        for (std::size_t i = 0; i < million.size(); i += 999) pieces.update(million.substr(i, 999));
        c.expect(pieces.finish_hex() == "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
                 "a million 'a' in pieces");
    });
    run("pbkdf2_hmac_sha256_rfc7914", [](Check& c) {
        struct Vector {
            const char* password;
            const char* salt;
            unsigned long iterations;
            const char* derived;
        };
        // RFC 7914, section 11.
        const Vector vectors[] = {
            {"passwd", "salt", 1,
             "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
            {"Password", "NaCl", 80000,
             "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
        };
        for (const Vector& v : vectors) {
            unsigned char out[64];
            // Each vector asks for 64 bytes of output, one of them with 80000 iterations.
            const bool ok = crypto::pbkdf2_hmac_sha256(v.password, v.salt, v.iterations, out, sizeof out);
            c.expect(ok && crypto::to_lower_hex(out, sizeof out) == v.derived, std::string("pbkdf2(") + v.password + ")");
        }
        unsigned char out[32];
        // A count of zero iterations must make the call return false.
        c.expect(!crypto::pbkdf2_hmac_sha256("x", "salt", 0, out, sizeof out), "zero iterations refused");
    });
    run("ecdsa_p256_verify", [](Check& c) {
        const auto key = base64_decode(kVectorKey);
        const auto signature = base64_decode(kVectorSignature);
        c.expect(key && signature, "vector decodes");
        // Without decoded inputs the verify checks cannot run; the decode failure is already
        // recorded.
        if (!key || !signature) return;
        c.expect(crypto::ecdsa_p256_verify(*key, kSignedMessage, *signature), "good signature verifies");
        c.expect(!crypto::ecdsa_p256_verify(*key, "nimbra seam vectoR", *signature), "other message refused");
        std::string altered = *signature;
        // Flips the low bit of byte 10 of the decoded signature.
        altered[10] = static_cast<char>(altered[10] ^ 1);
        c.expect(!crypto::ecdsa_p256_verify(*key, kSignedMessage, altered), "altered signature refused");
        std::string otherKey = *key;
        // Flips the low bit of byte 40 of the decoded key.
        otherKey[40] = static_cast<char>(otherKey[40] ^ 1);
        c.expect(!crypto::ecdsa_p256_verify(otherKey, kSignedMessage, *signature), "other key refused");
        // Dropping the first byte leaves a key that must not verify anything.
        c.expect(!crypto::ecdsa_p256_verify(key->substr(1), kSignedMessage, *signature), "malformed key refused");
    });
    run("random_bytes", [](Check& c) {
        // Both buffers start zeroed, so a call that reports success but writes nothing fails the
        // "not all zero" check.
        unsigned char a[32] = {}, b[32] = {};
        c.expect(crypto::random_bytes(a, sizeof a) && crypto::random_bytes(b, sizeof b), "generator answers");
        c.expect(crypto::to_lower_hex(a, sizeof a) != crypto::to_lower_hex(b, sizeof b), "two draws differ");
        c.expect(crypto::to_lower_hex(a, sizeof a) != std::string(64, '0'), "not all zero");
    });
    run("constant_time_compare", [](Check& c) {
        c.expect(crypto::equal_constant_time("abc", "abc"), "equal");
        // A shorter second operand must also compare unequal.
        c.expect(!crypto::equal_constant_time("abc", "abd") && !crypto::equal_constant_time("abc", "ab"), "unequal");
    });
    return results;
}

// One line per result: "case name: ok" or "case name: FAIL" followed by the collected failures.
std::string report_lines(const std::vector<CaseResult>& results) {
    std::string out;
    for (const CaseResult& r : results) {
        out += "case " + r.name + ": " + (r.passed ? std::string("ok") : "FAIL " + r.detail) + "\n";
    }
    return out;
}

}  // namespace nimbra::seams
