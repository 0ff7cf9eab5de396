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
#include <numeric>
#include <thread>

namespace nimbra {
namespace {

// A complete classification. Its ncm, cfop, code and origin reappear in the sent item as the
// expected body in AuthorisedSendsTheSale shows, with the code sent as csosn. The code can be
// swapped for a CST.
fiscal::TaxClassification classified(std::string csosn_cst = "102") {
    return {"49111090", "", "5102", std::move(csosn_cst), "0", "", ""};
}

// A banner by the square metre and a poster with a GTIN and a CEST, both classified.
NfceRequest sample_request(const Decimal& discount = Decimal(0), const std::string& method = "PIX") {
    CartItem a;
    a.id = 3;
    a.code = "LONA-440";
    a.name = "Lona 440g";
    a.qty = Decimal::parse("2.400000");
    a.price = Decimal::parse("25.90");
    a.unit_type = "sqm";
    a.measurement_note = "1,5 x 0,8 m x 2 peça(s) = 2,4 m²";
    CartItem b;
    b.id = 4;
    b.code = "POSTER";
    b.name = "Pôster A2";
    b.qty = Decimal::parse("1.00");
    b.price = Decimal::parse("10.00");
    fiscal::TaxClassification poster = classified();
    poster.cest = "2806300";
    poster.gtin = "4006381333931";
    poster.commercial_unit = "un";
    NfceRequest r;
    r.items = {NfceItem{a, classified()}, NfceItem{b, poster}};
    r.discount = discount;
    // The single payment covers the lines less the discount. By default that is 62.16 (2.4 ×
    // 25.90) + 10.00 − 0 = 72.16, so the integrator's payments check passes.
    const Decimal total = dec(a.line_amount()) + dec(b.line_amount()) - discount;
    r.payments = {NfcePayment{method, total}};
    return r;
}

// The token's default is the secret that AnswersTurnedIntoStatuses makes sure never appears in a
// message. The punctuated CNPJ reaches the body as digits only.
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
    // A numeric protocol, an extra key and non-ASCII text check that the answer is read leniently
    // and kept verbatim.
    integrator.answer(200, R"({"authorized": true, "access_key": "3525", "protocol": 135, "extra": "ação"})");
    NfceRequest request = sample_request(Decimal(5), "Dinheiro");
    request.payments = {NfcePayment{"Dinheiro", Decimal(80)}};
    request.change = dec("12.16");
    // The spaces around the address and the token must be trimmed before use: the header below
    // reads "Bearer tok". Plain http passes here because the host is loopback.
    const NfceResult r = try_nfce(settings_for("  " + integrator.url("localhost") + " ", " tok "), request);
    EXPECT_EQ(r.status, "AUTORIZADA");
    EXPECT_EQ(r.access_key, "3525");
    // The integrator's numeric protocol 135 comes back as text.
    EXPECT_EQ(r.protocol, "135");
    EXPECT_EQ(json_response_text(r.raw), R"({"authorized": true, "access_key": "3525", "protocol": 135, "extra": "ação"})");

    const auto requests = integrator.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Both sides are parsed as ordered_json, whose objects compare as ordered lists, so the
    // comparison also fixes the key order of the sent body.
    const auto body = nlohmann::ordered_json::parse(requests[0].body);
    // 62.16 + 10.00: the 5.00 off splits 4.31 + 0.69 (the larger fraction takes the odd cent).
    const nlohmann::ordered_json expected = nlohmann::ordered_json::parse(R"({
        "environment": "homologacao", "series": "1",
        "issuer": {"cnpj": "12345678000190", "ie": "123", "crt": "1"},
        "items": [
          {"id": 3, "code": "LONA-440", "name": "Lona 440g", "qty": "2.400000", "price": "25.90",
           "unit_type": "sqm", "measurement_note": "1,5 x 0,8 m x 2 peça(s) = 2,4 m²",
           "ncm": "49111090", "cfop": "5102", "csosn": "102", "origin": "0", "commercial_unit": "M2",
           "gtin": "SEM GTIN", "total": "62.16", "discount": "4.31"},
          {"id": 4, "code": "POSTER", "name": "Pôster A2", "qty": "1.00", "price": "10.00",
           "unit_type": "unit", "measurement_note": "",
           "ncm": "49111090", "cfop": "5102", "csosn": "102", "origin": "0", "cest": "2806300",
           "commercial_unit": "UN", "gtin": "4006381333931", "total": "10.00", "discount": "0.69"}],
        "discount": "5.00", "payment": "Dinheiro",
        "payments": [{"method": "Dinheiro", "code": "01", "amount": "80.00"}],
        "change": "12.16"})");
    EXPECT_EQ(body, expected);
    EXPECT_NE(requests[0].body.find("Pôster"), std::string::npos) << "non-ASCII sent as UTF-8, not escaped";
    const auto& h = requests[0].headers;
    EXPECT_EQ(h.find("Content-Type")->second, "application/json");
    EXPECT_EQ(h.find("Accept")->second, "application/json");
    ASSERT_NE(h.find("Authorization"), h.end());
    EXPECT_EQ(h.find("Authorization")->second, "Bearer tok");
}

TEST(Nfce, DiscountSharesAddUpToTheCent) {
    struct Case {
        std::vector<const char*> totals;
        const char* discount;
        std::vector<const char*> shares;
    };
    // Worked through the largest-fraction rule the expected values follow. 1.00 over three equal
    // lines floors to 0.33 each, and the leftover cent goes to the first line. 5.00 over 62.16 and
    // 10.00 gives 4.3121… and 0.6878…; the floors 4.31 and 0.68 leave one cent, which goes to
    // 0.6878… as the larger fraction. A discount above the lines' sum is capped at that sum, and a
    // zero line gets nothing.
    const Case cases[] = {
        {{"10.00", "10.00", "10.00"}, "1.00", {"0.34", "0.33", "0.33"}},
        {{"62.16", "10.00"}, "5.00", {"4.31", "0.69"}},
        {{"0.01", "0.01", "99.98"}, "0.03", {"0.00", "0.00", "0.03"}},
        {{"25.00", "25.00"}, "50.00", {"25.00", "25.00"}},
        {{"25.00", "25.00"}, "80.00", {"25.00", "25.00"}},  // above the sum: the sum
        {{"19.99"}, "0.00", {"0.00"}},
        {{"0.00", "7.00"}, "7.00", {"0.00", "7.00"}},
        {{}, "0.00", {}},
    };
    for (const Case& c : cases) {
        std::vector<Decimal> totals;
        for (const char* t : c.totals) totals.push_back(dec(t));
        SCOPED_TRACE(c.discount);
        const std::vector<Decimal> shares = discount_shares(totals, dec(c.discount));
        ASSERT_EQ(shares.size(), c.shares.size());
        Decimal sum(0);
        for (std::size_t i = 0; i < shares.size(); ++i) {
            EXPECT_EQ(shares[i], dec(c.shares[i])) << i;
            // Invariants for every case: no share exceeds its line, and the shares add up to the
            // smaller of the discount and the lines' sum.
            EXPECT_LE(shares[i], totals[i]);
            sum += shares[i];
        }
        EXPECT_EQ(sum, std::min(dec(c.discount), std::accumulate(totals.begin(), totals.end(), Decimal(0))));
    }
}

// The fake integrator refuses what a real one would: every item carries its tax fields, and
// `dest` is there exactly when the sale names a buyer; its answer's QR content comes back.
TEST(Nfce, TheIntegratorGetsTheTaxFieldsAndTheBuyerExactlyWhenSet) {
    struct Case {
        const char* name;
        const char* crt;
        const char* buyer_document;
        const char* buyer_name;
        nlohmann::json dest;  // null: no dest
    };
    const Case cases[] = {
        {"no buyer", "1", "", "", nullptr},
        {"CPF and name", "1", "52998224725", "Maria da Silva", {{"cpf", "52998224725"}, {"name", "Maria da Silva"}}},
        {"CNPJ without name", "1", "11222333000181", "", {{"cnpj", "11222333000181"}}},
        {"alphanumeric CNPJ, regime normal", "3", "12ABC34501DE35", " Gráfica Ltda ", {{"cnpj", "12ABC34501DE35"}, {"name", "Gráfica Ltda"}}},
    };
    // One fake serves all cases. Each issue() call sets whether a buyer is expected, and the last
    // recorded request is the current case's.
    FakeIntegrator integrator;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        integrator.issue(!c.dest.is_null());
        NfceSettings settings = settings_for(integrator.url());
        settings.crt = c.crt;
        // A non-zero discount makes every case also pass the shares-add-up check.
        NfceRequest request = sample_request(dec("2.50"));
        if (std::string(c.crt) == "3")
            for (NfceItem& item : request.items) item.tax->csosn_cst = "00";
        request.buyer_document = c.buyer_document;
        request.buyer_name = c.buyer_name;
        const NfceResult r = try_nfce(settings, request);
        ASSERT_EQ(r.status, "AUTORIZADA") << r.message;
        EXPECT_EQ(r.qrcode, FakeIntegrator::kQrcode);
        EXPECT_EQ(r.url_consulta, FakeIntegrator::kUrlConsulta);
        EXPECT_EQ(r.authorized_at, "2025-03-07T14:05:12-03:00");
        const nlohmann::json body = nlohmann::json::parse(integrator.requests().back().body);
        // The buyer's name is trimmed, and it is left out of dest when empty. With no buyer
        // document, no dest is sent at all.
        EXPECT_EQ(body.contains("dest") ? body["dest"] : nlohmann::json(), c.dest);
        EXPECT_EQ(body["issuer"]["crt"], c.crt);
        EXPECT_EQ(body["items"][0].contains("cst"), std::string(c.crt) == "3") << "CSOSN or CST by the regime";
    }
    // The fake itself refuses a request without the buyer it expected, and items without codes.
    integrator.issue(true);
    // A sale without a buyer, sent where one is expected, is refused by the fake, and the refusal
    // maps to "REJEITADA".
    EXPECT_EQ(try_nfce(settings_for(integrator.url()), sample_request()).status, "REJEITADA");
    // An item with only a name fails many checks at once.
    EXPECT_FALSE(FakeIntegrator::contract_problems(nlohmann::json::parse(R"({"items": [{"name": "x"}]})"), false).empty());
}

TEST(Nfce, ProductsWithoutClassificationAreNamedAndNothingIsSent) {
    FakeIntegrator integrator;
    integrator.issue(false);
    NfceRequest request = sample_request();
    // Three items, three different faults. The message lists each item in cart order, with its
    // code in parentheses when it has one.
    request.items[0].tax->ncm = "4911.10";            // typed before the checks
    request.items[0].tax->cfop = "";
    request.items[1].tax->csosn_cst = "00";           // a CST under the Simples Nacional
    CartItem loose;
    loose.name = "Serviço avulso";
    loose.qty = dec("1");
    loose.price = dec("3");
    // An item with no classification at all is reported as having no product record.
    request.items.push_back(NfceItem{loose, std::nullopt});
    const NfceResult r = try_nfce(settings_for(integrator.url()), request);
    EXPECT_EQ(r.status, "ERRO");
    EXPECT_EQ(r.message,
              "NFC-e não solicitada: complete a classificação fiscal destes produtos em Produtos.\n"
              "• Lona 440g (LONA-440): O NCM tem 8 dígitos; sem CFOP.\n"
              "• Pôster A2 (POSTER): CSOSN inválido para o Simples Nacional (por exemplo 102).\n"
              "• Serviço avulso: sem cadastro de produto.");
    // The classification check runs before any HTTP request, so the fake records nothing.
    EXPECT_TRUE(integrator.requests().empty());

    NfceSettings unknown_regime = settings_for(integrator.url());
    unknown_regime.crt = "9";
    EXPECT_NE(try_nfce(unknown_regime, sample_request()).message.find("regime tributário"), std::string::npos);
    NfceRequest wrong_buyer = sample_request();
    wrong_buyer.buyer_document = "52998224724";
    EXPECT_NE(try_nfce(settings_for(integrator.url()), wrong_buyer).message.find("dígitos verificadores"), std::string::npos);
    EXPECT_TRUE(integrator.requests().empty());
}

TEST(Nfce, TheAnswersQrContentAndConsultationAddressAreRead) {
    const NfceResult full = read_nfce_answer(
        R"({"authorized": true, "access_key": "3525", "protocol": "1", "qrcode": " https://q?p=1|2 ",
            "url_consulta": "https://consulta", "authorized_at": "2025-03-07T14:05:12-03:00"})");
    // The qrcode text is trimmed of its spaces, and the other fields are copied as given.
    EXPECT_EQ(full.status, "AUTORIZADA");
    EXPECT_EQ(full.qrcode, "https://q?p=1|2");
    EXPECT_EQ(full.url_consulta, "https://consulta");
    EXPECT_EQ(full.authorized_at, "2025-03-07T14:05:12-03:00");
    // A null qrcode and a missing consultation address both read as empty without spoiling the
    // authorisation.
    const NfceResult bare = read_nfce_answer(R"({"authorized": true, "access_key": "3525", "qrcode": null})");
    EXPECT_EQ(bare.status, "AUTORIZADA");
    EXPECT_EQ(bare.qrcode, "");
    EXPECT_EQ(bare.url_consulta, "");
    const NfceResult refused = read_nfce_answer(R"({"authorized": false, "qrcode": "x"})");
    EXPECT_EQ(refused.qrcode, "") << "only an authorised answer's QR is kept";
}

TEST(Nfce, AnswersTurnedIntoStatuses) {
    struct Case {
        std::string name;
        int status;
        std::string body;
        std::string expected_status;
        std::string message_part;  // empty: no message
    };
    // Only an HTTP success counts. A 500 carrying authorized true is still "ERRO", with the code
    // in the message. authorized must be a real boolean, and an empty key turns an approval into
    // "REJEITADA". Unreadable, non-object or non-UTF-8 bodies give "ERRO".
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
        const NfceResult r = try_nfce(settings_for(integrator.url()), sample_request());
        EXPECT_EQ(r.status, c.expected_status);
        EXPECT_NE(r.message.find(c.message_part), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find("segredo-123"), std::string::npos) << "the token never shows";
        // A refusal keeps the parsed answer object for later inspection.
        if (c.expected_status == "REJEITADA") {
            EXPECT_TRUE(r.raw.is_object());
        }
    }
    // Each case sends exactly one request: no retries and no local refusals.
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
    // The mode alone decides, even with a valid https address. A mode spelled in capitals is not
    // taken as "integrador_rest".
    local.fiscal_mode = "local";
    NfceSettings upper = local;
    upper.fiscal_mode = "INTEGRADOR_REST";
    // Every case is refused before sending, so no fake is needed. http is refused on a private
    // network address and on a host that merely starts with "localhost"; the loopback allowance
    // depends on the exact host.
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
        const NfceResult r = try_nfce(c.settings, sample_request());
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
    }
}

TEST(Nfce, NoAuthorizationHeaderWithoutToken) {
    FakeIntegrator integrator;
    integrator.answer(200, R"({"authorized": true, "access_key": "1"})");
    // A whitespace-only token counts as none: the header is left out, and the request still goes
    // through.
    EXPECT_EQ(try_nfce(settings_for(integrator.url(), "   "), sample_request()).status, "AUTORIZADA");
    const auto requests = integrator.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.count("Authorization"), 0u);
}

TEST(Nfce, TimeOut) {
    FakeIntegrator integrator;
    integrator.stall();
    const auto started = std::chrono::steady_clock::now();
    // The fake holds its answer for up to 10 s, while the client limit is 300 ms.
    const NfceResult r = try_nfce(settings_for(integrator.url()), sample_request(), NfceOptions{std::chrono::milliseconds(300)});
    const auto waited = std::chrono::steady_clock::now() - started;
    // Releasing lets the server thread finish its stalled reply before the fake is destroyed.
    integrator.release();
    EXPECT_EQ(r.status, "ERRO");
    EXPECT_NE(r.message.find("não respondeu"), std::string::npos) << r.message;
    // Any wait under 8 s proves the client's limit cut the wait short, not the fake's 10 s hold.
    EXPECT_LT(waited, std::chrono::seconds(8)) << "the limit ended the wait, not the fake";
}

TEST(Nfce, NoConnection) {
    // A port that nothing listens on: bind, note it, close.
    int port = 0;
    {
        // Binding to port 0 lets the system choose a free port. getsockname reads it back, and
        // closing the socket without listening leaves that port with no listener.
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
    const NfceResult r = try_nfce(settings_for("http://127.0.0.1:" + std::to_string(port) + "/nfce"), sample_request(),
                                  NfceOptions{std::chrono::milliseconds(5000)});
    EXPECT_EQ(r.status, "ERRO");
    EXPECT_NE(r.message.find("Falha ao contatar o integrador NFC-e"), std::string::npos) << r.message;
}

NfceSettings cancel_settings_for(const std::string& url) {
    // The issuing address is never contacted here. Cancellation uses cancel_url alone, and the
    // token is the default one checked below.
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
    // Both the address and the reason are trimmed before they are sent.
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
    // Cancellation counts only with a boolean true, a protocol and an HTTP success; every other
    // answer leaves cancelled false with a reason.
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

    // Reuses the fake with a held answer, so the 300 ms limit ends the call with the "não
    // respondeu" message.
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
    // Each case is refused before anything is sent. The configuration, the scheme, the reason's
    // length (15 to 255) and the access key are all checked locally.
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
    // Config keys map onto settings fields, with "nfce_provider_url" feeding provider_url. Absent
    // keys fall back to an empty token, "homologacao", an empty cancel address and, for an empty
    // config, the "local" mode.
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
