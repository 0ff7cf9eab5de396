// The NFC-e call against a fake integrator on loopback.
#include "app/payments/nfce.h"

#include <gtest/gtest.h>

#include "tests/payments/fake_integrator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace nimbra {
namespace {

Cart sample_cart() {
    CartItem a;
    a.id = 3;
    a.code = "LONA-440";
    a.name = "Lona 440g";
    a.qty = Decimal::parse("2.400000");
    a.price = Decimal::parse("25.90");
    a.unit_type = "sqm";
    a.measurement_note = "1,5 x 0,8 m x 2 peça(s) = 2,4 m²";
    CartItem b;
    b.name = "Serviço avulso";
    b.qty = Decimal::parse("1.00");
    b.price = Decimal::parse("10.00");
    return {a, b};
}

NfceSettings settings_for(const std::string& url, const std::string& token = "segredo-123") {
    NfceSettings s;
    s.fiscal_mode = "integrador_rest";
    s.provider_url = url;
    s.provider_token = token;
    s.environment = "homologacao";
    s.series = "1";
    s.cnpj = "12.345.678/0001-90";
    s.ie = "123";
    return s;
}

TEST(Nfce, AuthorisedSendsTheSale) {
    FakeIntegrator integrator;
    integrator.answer(200, R"({"authorized": true, "access_key": "3525", "protocol": 135, "extra": "ação"})");
    const NfceResult r = try_nfce(settings_for("  " + integrator.url("localhost") + " ", " tok "), sample_cart(), Decimal(5), "Crédito");
    EXPECT_EQ(r.status, "AUTORIZADA");
    EXPECT_EQ(r.access_key, "3525");
    EXPECT_EQ(r.protocol, "135");
    EXPECT_EQ(json_response_text(r.raw), R"({"authorized": true, "access_key": "3525", "protocol": 135, "extra": "ação"})");

    const auto requests = integrator.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto body = nlohmann::ordered_json::parse(requests[0].body);
    const nlohmann::ordered_json expected = nlohmann::ordered_json::parse(R"({
        "environment": "homologacao", "series": "1",
        "issuer": {"cnpj": "12.345.678/0001-90", "ie": "123"},
        "items": [
          {"id": 3, "code": "LONA-440", "name": "Lona 440g", "qty": "2.400000", "price": "25.90",
           "unit_type": "sqm", "measurement_note": "1,5 x 0,8 m x 2 peça(s) = 2,4 m²"},
          {"id": null, "code": "", "name": "Serviço avulso", "qty": "1.00", "price": "10.00",
           "unit_type": "unit", "measurement_note": ""}],
        "discount": "5.00", "payment": "Crédito"})");
    EXPECT_EQ(body, expected);
    EXPECT_NE(requests[0].body.find("Serviço"), std::string::npos) << "non-ASCII sent as UTF-8, not escaped";
    const auto& h = requests[0].headers;
    EXPECT_EQ(h.find("Content-Type")->second, "application/json");
    EXPECT_EQ(h.find("Accept")->second, "application/json");
    ASSERT_NE(h.find("Authorization"), h.end());
    EXPECT_EQ(h.find("Authorization")->second, "Bearer tok");
}

TEST(Nfce, AnswersTurnedIntoStatuses) {
    struct Case {
        std::string name;
        int status;
        std::string body;
        std::string expected_status;
        std::string message_part;  // empty: no message
    };
    const std::vector<Case> cases = {
        {"rejected with message", 200, R"({"authorized": false, "message": "Rejeição 539: duplicidade"})", "REJEITADA", "Rejeição 539: duplicidade"},
        {"rejected without message", 200, R"({"authorized": false})", "REJEITADA", "Emissão não autorizada."},
        {"authorised without key", 200, R"({"authorized": true, "access_key": ""})", "REJEITADA", "Emissão não autorizada."},
        {"authorised as text", 200, R"({"authorized": "true", "access_key": "1"})", "REJEITADA", "Emissão não autorizada."},
        {"error status", 500, R"({"authorized": true, "access_key": "1"})", "ERRO", "500"},
        {"client error status", 401, "{}", "ERRO", "401"},
        {"not JSON", 200, "<html>oi</html>", "ERRO", "JSON"},
        {"JSON but no object", 200, "[1, 2]", "ERRO", "objeto"},
        {"not UTF-8", 200, "{\"message\": \"\xff\xfe\"}", "ERRO", "UTF-8"},
    };
    FakeIntegrator integrator;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        integrator.answer(c.status, c.body);
        const NfceResult r = try_nfce(settings_for(integrator.url()), sample_cart(), Decimal(0), "PIX");
        EXPECT_EQ(r.status, c.expected_status);
        EXPECT_NE(r.message.find(c.message_part), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find("segredo-123"), std::string::npos) << "the token never shows";
        if (c.expected_status == "REJEITADA") {
            EXPECT_TRUE(r.raw.is_object());
        }
    }
    EXPECT_EQ(integrator.requests().size(), cases.size());
}

TEST(Nfce, RefusedBeforeSending) {
    struct Case {
        std::string name;
        NfceSettings settings;
        std::string status;
        std::string message;
    };
    NfceSettings local = settings_for("https://integrador.example/nfce");
    local.fiscal_mode = "local";
    NfceSettings upper = local;
    upper.fiscal_mode = "INTEGRADOR_REST";
    const std::vector<Case> cases = {
        {"local mode", local, "NAO_CONFIGURADA", "Modo fiscal está como local."},
        {"mode spelled differently", upper, "NAO_CONFIGURADA", "Modo fiscal está como local."},
        {"no address", settings_for("   "), "ERRO", "Configure o endpoint do integrador NFC-e."},
        {"plain http on the local network", settings_for("http://192.168.0.10:8080/nfce"), "ERRO", "O integrador NFC-e deve usar HTTPS."},
        {"plain http elsewhere", settings_for("http://integrador.example/nfce"), "ERRO", "O integrador NFC-e deve usar HTTPS."},
        {"no scheme", settings_for("integrador.example/nfce"), "ERRO", "O integrador NFC-e deve usar HTTPS."},
        {"loopback look-alike", settings_for("http://localhost.example.com/nfce"), "ERRO", "O integrador NFC-e deve usar HTTPS."},
    };
    for (const Case& c : cases) {
        const NfceResult r = try_nfce(c.settings, sample_cart(), Decimal(0), "PIX");
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
    }
}

TEST(Nfce, NoAuthorizationHeaderWithoutToken) {
    FakeIntegrator integrator;
    integrator.answer(200, R"({"authorized": true, "access_key": "1"})");
    EXPECT_EQ(try_nfce(settings_for(integrator.url(), "   "), sample_cart(), Decimal(0), "PIX").status, "AUTORIZADA");
    const auto requests = integrator.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.count("Authorization"), 0u);
}

TEST(Nfce, TimeOut) {
    FakeIntegrator integrator;
    integrator.stall();
    const auto started = std::chrono::steady_clock::now();
    const NfceResult r = try_nfce(settings_for(integrator.url()), sample_cart(), Decimal(0), "PIX", NfceOptions{std::chrono::milliseconds(300)});
    const auto waited = std::chrono::steady_clock::now() - started;
    integrator.release();
    EXPECT_EQ(r.status, "ERRO");
    EXPECT_NE(r.message.find("não respondeu"), std::string::npos) << r.message;
    EXPECT_LT(waited, std::chrono::seconds(8)) << "the limit ended the wait, not the fake";
}

TEST(Nfce, NoConnection) {
    // A port that nothing listens on: bind, note it, close.
    int port = 0;
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port = ntohs(address.sin_port);
        ::close(fd);
    }
    const NfceResult r = try_nfce(settings_for("http://127.0.0.1:" + std::to_string(port) + "/nfce"), sample_cart(), Decimal(0), "PIX",
                                  NfceOptions{std::chrono::milliseconds(5000)});
    EXPECT_EQ(r.status, "ERRO");
    EXPECT_NE(r.message.find("Falha ao contatar o integrador NFC-e"), std::string::npos) << r.message;
}

NfceSettings cancel_settings_for(const std::string& url) {
    NfceSettings s = settings_for("https://integrador.example/emitir");
    s.cancel_url = url;
    return s;
}

NfceCancelRequest cancel_request(std::string reason = "Venda lançada em duplicidade") {
    return {"35250312345678000190650010000000011000000010", "135250000000001", std::move(reason)};
}

TEST(NfceCancel, SendsKeyProtocolAndReasonAndReadsTheAnswer) {
    FakeIntegrator integrator;
    integrator.answer(200, R"({"cancelled": true, "protocol": "135250000000099"})");
    const NfceCancelResult r = cancel_nfce(cancel_settings_for(" " + integrator.url() + " "), cancel_request("  Venda lançada em duplicidade "));
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.protocol, "135250000000099");
    const auto requests = integrator.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(nlohmann::ordered_json::parse(requests[0].body),
              nlohmann::ordered_json::parse(R"({"access_key": "35250312345678000190650010000000011000000010",
                  "protocol": "135250000000001", "reason": "Venda lançada em duplicidade"})"));
    EXPECT_EQ(requests[0].headers.find("Authorization")->second, "Bearer segredo-123");
}

TEST(NfceCancel, NotCancelledAndWhy) {
    struct Case {
        std::string name;
        int status;
        std::string body;
        std::string message_part;
    };
    const std::vector<Case> cases = {
        {"refused with message", 200, R"({"cancelled": false, "message": "Rejeição 220: prazo de cancelamento superior"})",
         "Rejeição 220: prazo de cancelamento superior"},
        {"refused without message", 200, R"({"cancelled": false})", "Cancelamento da NFC-e não autorizado."},
        {"cancelled as text", 200, R"({"cancelled": "true", "protocol": "1"})", "Cancelamento da NFC-e não autorizado."},
        {"cancelled without protocol", 200, R"({"cancelled": true})", "não informou o protocolo"},
        {"error status", 503, R"({"cancelled": true, "protocol": "1"})", "503"},
        {"not JSON", 200, "ok", "JSON"},
    };
    FakeIntegrator integrator;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        integrator.answer(c.status, c.body);
        const NfceCancelResult r = cancel_nfce(cancel_settings_for(integrator.url()), cancel_request());
        EXPECT_FALSE(r.cancelled);
        EXPECT_NE(r.message.find(c.message_part), std::string::npos) << r.message;
    }
    EXPECT_EQ(integrator.requests().size(), cases.size());

    integrator.stall();
    const NfceCancelResult late = cancel_nfce(cancel_settings_for(integrator.url()), cancel_request(),
                                              NfceOptions{std::chrono::milliseconds(300)});
    integrator.release();
    EXPECT_FALSE(late.cancelled);
    EXPECT_NE(late.message.find("não respondeu"), std::string::npos) << late.message;
}

TEST(NfceCancel, RefusedBeforeSending) {
    FakeIntegrator integrator;
    struct Case {
        std::string name;
        std::string url;
        NfceCancelRequest request;
        std::string message_part;
    };
    const std::vector<Case> cases = {
        {"not configured", "  ", cancel_request(), "não está configurado"},
        {"plain http on the network", "http://192.168.0.10/cancelar", cancel_request(), "O integrador NFC-e deve usar HTTPS."},
        {"reason of 14 characters", integrator.url(), cancel_request("Quatorze chars"), "de 15 a 255 caracteres (tem 14)"},
        {"reason of 256 characters", integrator.url(), cancel_request(std::string(256, 'a')), "(tem 256)"},
        {"no access key", integrator.url(), {"", "1", "Venda lançada em duplicidade"}, "chave de acesso"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NfceCancelResult r = cancel_nfce(cancel_settings_for(c.url), c.request);
        EXPECT_FALSE(r.cancelled);
        EXPECT_NE(r.message.find(c.message_part), std::string::npos) << r.message;
    }
    EXPECT_TRUE(integrator.requests().empty());
    // Characters, not bytes: 15 accented letters are enough, 255 are not too many.
    EXPECT_FALSE(nfce_cancel_reason_problem("ççççççççççççççç"));
    std::string many;
    for (int i = 0; i < 255; ++i) many += "é";
    EXPECT_FALSE(nfce_cancel_reason_problem(many));
    EXPECT_TRUE(nfce_cancel_reason_problem(many + "é"));
}

TEST(Nfce, SettingsFromConfiguration) {
    const nlohmann::ordered_json cfg = {{"fiscal_mode", "integrador_rest"}, {"nfce_provider_url", "https://x"}, {"series", "2"}, {"cnpj", "1"}};
    const NfceSettings s = nfce_settings_from_config(cfg);
    EXPECT_EQ(s.fiscal_mode, "integrador_rest");
    EXPECT_EQ(s.provider_url, "https://x");
    EXPECT_EQ(s.provider_token, "");
    EXPECT_EQ(s.environment, "homologacao");
    EXPECT_EQ(s.series, "2");
    EXPECT_EQ(s.cancel_url, "");
    EXPECT_EQ(nfce_settings_from_config(nlohmann::ordered_json{{"nfce_cancel_url", "https://c"}}).cancel_url, "https://c");
    EXPECT_EQ(nfce_settings_from_config(nlohmann::ordered_json::object()).fiscal_mode, "local");
}

}  // namespace
}  // namespace nimbra
